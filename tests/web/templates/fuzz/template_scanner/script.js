var a = "{ssi jsvar note}";
{ssi unknown command}