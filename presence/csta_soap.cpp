// CSTA requests inside SOAP: the answer envelope and the fault. The
// operations themselves are not offered yet, so each answers the fault.
#include "presence/csta_soap.h"

#include "core/xml.h"

namespace {

const char envelope_namespace[] = "http://schemas.xmlsoap.org/soap/envelope";
const char csta_namespace[] = "http://www.ecma-international.org/standards/ecma-323/csta/ed4";

void not_offered(int& status, str& reason, str& answer, const char* operation) {
    status = 500;
    reason = str("Not Implemented");
    answer = soap_csta_fault(str(operation));
}

}  // namespace

str csta_soap_envelope(const str& content) {
    return str("<?xml version=\"1.0\" encoding=\"UTF-8\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"") +
           str(envelope_namespace) + str("\" xmlns:csta=\"") + str(csta_namespace) + str("\"><SOAP-ENV:Body>") +
           content + str("</SOAP-ENV:Body></SOAP-ENV:Envelope>\r\n");
}

str soap_csta_fault(const str& error) {
    return csta_soap_envelope(
        str("<SOAP-ENV:Fault><SOAP-ENV:faultcode>Client</SOAP-ENV:faultcode><SOAP-ENV:faultstring>CSTA "
            "Error</SOAP-ENV:faultstring><SOAP-ENV:detail><csta:CSTAErrorCode xmlns:csta=\"") +
        str(csta_namespace) + str("\"><csta:operation>") + xml_escape(error) +
        str("</csta:operation></csta:CSTAErrorCode></SOAP-ENV:detail></SOAP-ENV:Fault>"));
}

void soap_csta_make_call(const str&, int& status, str& reason, str& answer) {
    not_offered(status, reason, answer, "invalidCalledDeviceID");
}
void soap_csta_clear_call(const str&, int& status, str& reason, str& answer) {
    not_offered(status, reason, answer, "invalidConnectionIdentifier");
}
void soap_csta_directed_pickup(const str&, int& status, str& reason, str& answer) {
    not_offered(status, reason, answer, "invalidCalledDeviceID");
}
void soap_csta_transfer_call(const str&, int& status, str& reason, str& answer) {
    not_offered(status, reason, answer, "invalidCallID");
}
void soap_csta_get_dnd(const str&, int& status, str& reason, str& answer) {
    not_offered(status, reason, answer, "invalidDeviceID");
}
void soap_csta_set_dnd(const str&, int& status, str& reason, str& answer) {
    not_offered(status, reason, answer, "invalidDeviceID");
}
void soap_csta_get_forwarding(const str&, int& status, str& reason, str& answer) {
    not_offered(status, reason, answer, "invalidDeviceID");
}
void soap_csta_set_forwarding(const str&, int& status, str& reason, str& answer) {
    not_offered(status, reason, answer, "invalidDeviceID");
}
