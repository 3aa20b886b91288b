// The SOAP API's entry. No operation is offered yet: every body gets a
// SOAP fault, so that a program learns that at once instead of waiting.
#include "soap/soap_api.h"

#include "db/http_session.h"

void handle_soap_request(http_session&, const str&, int& status, str& reason, str& answer) {
    status = 500;
    reason = str("Not Implemented");
    answer =
        str("<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
            "<soap:Envelope xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\"><soap:Body><soap:Fault>"
            "<faultcode>soap:Server</faultcode><faultstring>Not Implemented</faultstring>"
            "</soap:Fault></soap:Body></soap:Envelope>\r\n");
}
