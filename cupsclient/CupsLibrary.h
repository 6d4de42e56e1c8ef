// libcups, loaded the first time a request is made rather than when the program starts:
// printer-tool needs the scheduler only to cancel a job, and a desktop session then does
// not carry the library and what it pulls in (TLS, Kerberos, DNS-SD; about 3 MB resident)
// the rest of the time. printer-service loads it with its first request.
#pragma once

#include <QString>

#include <cups/cups.h>

// The functions of libcups that the client calls.
#define VARNIK_CUPS_FUNCTIONS(X) \
    X(cupsDoRequest) \
    X(cupsEncryption) \
    X(cupsLastError) \
    X(cupsLastErrorString) \
    X(cupsServer) \
    X(cupsSetPasswordCB2) \
    X(cupsUser) \
    X(httpAssembleURIf) \
    X(httpClose) \
    X(httpConnect2) \
    X(httpGetFd) \
    X(httpSeparateURI) \
    X(httpSetTimeout) \
    X(ippAddBoolean) \
    X(ippAddInteger) \
    X(ippAddString) \
    X(ippAddStrings) \
    X(ippDelete) \
    X(ippErrorString) \
    X(ippFindAttribute) \
    X(ippFirstAttribute) \
    X(ippGetCount) \
    X(ippGetGroupTag) \
    X(ippGetInteger) \
    X(ippGetName) \
    X(ippGetStatusCode) \
    X(ippGetString) \
    X(ippGetValueTag) \
    X(ippNewRequest) \
    X(ippNextAttribute) \
    X(ippPort)

struct CupsLibrary
{
// The argument is the name being declared, which parentheses would not allow.
#define VARNIK_CUPS_POINTER(name) decltype(&::name) name = nullptr;  // NOLINT(bugprone-macro-parentheses)
    VARNIK_CUPS_FUNCTIONS(VARNIK_CUPS_POINTER)
#undef VARNIK_CUPS_POINTER

    bool loaded = false;
    QString error;  // why it could not be loaded
};

// The library, loaded on the first call (thread-safe); loaded is false, and error says
// why, when it or one of its functions is missing.
const CupsLibrary& Cups();
