// The program's start-up on a handset. CE calls an executable's entry point with WinMain's own
// arguments and ends the process when it returns, so the start-up only hands them on. The C
// runtime's start-up is left out: it brings stdio, TerminateProcess, VirtualQuery and
// VirtualProtect into the imports, which the program never calls and a Smartphone 2002's COREDLL
// may not export. The program has no static object to construct.
#include <windows.h>

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine, int nShowCmd);

extern "C" int WINAPI WinMainCRTStartup(HINSTANCE hInstance, HINSTANCE hPrevInstance, LPWSTR lpCmdLine,
                                        int nShowCmd) {
    return WinMain(hInstance, hPrevInstance, lpCmdLine, nShowCmd);
}
