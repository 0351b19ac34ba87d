// The reasons behind the CE error codes that the link's calls give, in words.
#pragma once

#include <windows.h>

#include <QString>

// "the file does not exist (CE error 2)"; a code without words of its own is "an unknown error".
QString CeErrorText(DWORD error);

// Why CeRapiInit could not open the phone, from its HRESULT ("a file stands where the phone's
// folder should be"), with the HRESULT itself.
QString CeRapiInitText(HRESULT result);
