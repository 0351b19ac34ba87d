// The reasons behind the CE error codes that the link's calls give, in words.
#pragma once

#include <windows.h>

#include <QString>

// "the file does not exist (CE error 2)"; a code without words of its own is "an unknown error".
QString CeErrorText(DWORD error);

// Whether the phone refused the last Ce call itself (a protocol-error reply): its last error is
// then still the one the call before set.
bool CeCallRefused();

// Why the last Ce call failed: the phone's refusal of the call itself when CeRapiGetError tells
// one (a protocol-error reply leaves CeGetLastError as the call before set it), otherwise
// CeErrorText(CeGetLastError()).
QString LastCeErrorText();

// Why CeRapiInit could not open the phone, from its HRESULT ("a file stands where the phone's
// folder should be"), with the HRESULT itself.
QString CeRapiInitText(HRESULT result);
