// The screen settings dialog: full screen under "Lumen Veil", "Quit" and "Options" on the soft keys,
// and four fields over the phone's Splash Screen values.
#include <windows.h>
#include <aygshell.h>
#include <tpcshell.h>

#include <cstdlib>
#include <cstring>

#include "LumenVeilSPV.h"
#include "resource.h"

HKEY g_hKey; // the Splash Screen key, open from the dialog's start until Quit

static const WCHAR kSplashScreenKey[] = TEXT("\\Software\\Microsoft\\Splash Screen");

struct ScreenValue {
    LPCWSTR name;
    int field;  // the field that shows the picture's path, or 0 for a shut-down time
    DWORD time; // what "Update Screens" writes for a shut-down time
};

// The six values in the order "Update Screens" writes them: the two times, then the four
// fields in the order they are read and emptied.
static const ScreenValue kScreenValues[] = {
    {TEXT("CarrierShutdownTimeout"), 0, 2000},
    {TEXT("MSShutdownTimeout"), 0, 15000},
    {TEXT("CarrierBitmap"), IDC_BOOT2, 0},
    {TEXT("MSBitmap"), IDC_BOOT1, 0},
    {TEXT("CarrierShutdownBitmap"), IDC_SHUTDOWN2, 0},
    {TEXT("MSShutdownBitmap"), IDC_SHUTDOWN1, 0},
};

// The rows of kScreenValues in the order "Remove Screens" deletes them: the pictures, Carrier
// before MS, then the two times.
static const size_t kRemoveOrder[] = {2, 4, 3, 5, 0, 1};

static void CloseScreenKey() {
    RegCloseKey(g_hKey);
    g_hKey = NULL;
}

static void FailStart(HWND hDlg, UINT textId) {
    MessageBoxW(NULL, LoadResText(textId), LoadResText(IDS_ERROR), MB_OK);
    EndDialog(hDlg, -1);
}

static BOOL FillScreenFields(HWND hDlg) {
    for (const ScreenValue &value : kScreenValues) {
        if (value.field && !ReadScreenValue(hDlg, value.name, value.field))
            return FALSE;
    }
    return TRUE;
}

// Opens or creates the key; an existing one fills the fields. FALSE when the start fails: the box
// is shown, the dialog ends and the key is not left open.
static BOOL OpenScreenKey(HWND hDlg) {
    DWORD disposition = 0;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSplashScreenKey, 0, const_cast<LPWSTR>(TEXT("")), 0, 0, NULL,
                        &g_hKey, &disposition) != ERROR_SUCCESS) {
        FailStart(hDlg, IDS_KEYFAILED);
        return FALSE;
    }
    if (disposition == REG_OPENED_EXISTING_KEY && !FillScreenFields(hDlg)) {
        FailStart(hDlg, IDS_VALUEFAILED);
        CloseScreenKey();
        return FALSE;
    }
    return TRUE;
}

static INT_PTR OnInitDialog(HWND hDlg) {
    const BOOL shown = InitScreenDialog(hDlg, IDR_SOFTKEYS);
    if (!shown)
        EndDialog(hDlg, -1);
    // The rest of the start still runs; a dialog that will not show does not keep the key.
    if (OpenScreenKey(hDlg) && !shown)
        CloseScreenKey();
    return TRUE;
}

// Why the phone's registry could not be written, by the registry's error code.
struct WriteFailure {
    LONG error;
    UINT textId;
};

static const WriteFailure kWriteFailures[] = {
    {ERROR_ACCESS_DENIED, IDS_WRITEDENIED},
    {ERROR_DISK_FULL, IDS_STORAGEFULL},
    {ERROR_BADDB, IDS_REGISTRYDAMAGED},
};

static UINT WriteFailureText(LONG error) {
    for (const WriteFailure &failure : kWriteFailures) {
        if (failure.error == error)
            return failure.textId;
    }
    return IDS_WRITEFAILED;
}

// The box that says which value the command could not write and why: "<command> <value><why>".
static void ShowWriteFailure(HWND hDlg, UINT commandId, LPCWSTR name, LONG error) {
    LPCWSTR command = LoadResText(commandId);
    LPCWSTR why = LoadResText(WriteFailureText(error));
    LPWSTR text =
        static_cast<LPWSTR>(malloc((lstrlenW(command) + lstrlenW(name) + lstrlenW(why) + 1) * sizeof(WCHAR)));
    if (!text) {
        MessageBoxW(hDlg, why, LoadResText(IDS_ERROR), MB_OK | MB_ICONERROR);
        return;
    }
    lstrcpyW(text, command);
    lstrcatW(text, name);
    lstrcatW(text, why);
    MessageBoxW(hDlg, text, LoadResText(IDS_ERROR), MB_OK | MB_ICONERROR);
    free(text);
}

static LONG WriteScreenTime(const ScreenValue &value) {
    return RegSetValueExW(g_hKey, value.name, 0, REG_DWORD, reinterpret_cast<const BYTE *>(&value.time),
                          sizeof(value.time));
}

// The field's text with its terminating zero. Without a buffer for it the value is left as it is.
static LONG WriteScreenField(HWND hDlg, const ScreenValue &value) {
    HWND control = GetDlgItem(hDlg, value.field);
    DebugCheck(control);
    const int room = GetWindowTextLengthW(control) + 1;
    LPWSTR text = static_cast<LPWSTR>(malloc(room * sizeof(WCHAR)));
    if (!text)
        return ERROR_SUCCESS;
    const UINT length = GetDlgItemTextW(hDlg, value.field, text, room);
    const LONG error = RegSetValueExW(g_hKey, value.name, 0, REG_SZ, reinterpret_cast<const BYTE *>(text),
                                      (length + 1) * sizeof(WCHAR));
    free(text);
    return error;
}

// Writes the six values in turn; the first that cannot be written ends it, and its box says so.
static void OnUpdateScreens(HWND hDlg) {
    for (const ScreenValue &value : kScreenValues) {
        const LONG error = value.field ? WriteScreenField(hDlg, value) : WriteScreenTime(value);
        if (error != ERROR_SUCCESS) {
            ShowWriteFailure(hDlg, IDS_UPDATEFAILED, value.name, error);
            return;
        }
    }
}

// Deletes the six values (one that is not there is gone already); the first that cannot be deleted
// ends it with its box, and the fields keep their texts.
static void OnRemoveScreens(HWND hDlg) {
    for (size_t index : kRemoveOrder) {
        const LONG error = RegDeleteValueW(g_hKey, kScreenValues[index].name);
        if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND) {
            ShowWriteFailure(hDlg, IDS_REMOVEFAILED, kScreenValues[index].name, error);
            return;
        }
    }
    for (const ScreenValue &value : kScreenValues) {
        if (value.field)
            DebugCheck(SetDlgItemTextW(hDlg, value.field, TEXT("")));
    }
}

// The whole wParam is the command: a field's notification carries a code in its high half.
static void OnCommand(HWND hDlg, WPARAM command) {
    switch (command) {
    case IDM_QUIT:
        CloseScreenKey();
        EndDialog(hDlg, 0);
        break;
    case IDM_UPDATE:
        OnUpdateScreens(hDlg);
        break;
    case IDM_REMOVE:
        OnRemoveScreens(hDlg);
        break;
    }
}

// Back, once it comes up, goes to the focused field, which deletes a character.
static void OnHotKey(UINT message, WPARAM wParam, LPARAM lParam) {
    if (HIWORD(lParam) == VK_TBACK && (LOWORD(lParam) & MOD_KEYUP))
        SHSendBackToFocusWindow(message, wParam, lParam);
}

INT_PTR CALLBACK ScreenDialogProc(HWND hDlg, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        return OnInitDialog(hDlg);
    case WM_COMMAND:
        OnCommand(hDlg, wParam);
        return FALSE;
    case WM_HOTKEY:
        OnHotKey(message, wParam, lParam);
        return TRUE;
    }
    return FALSE;
}

BOOL InitScreenDialog(HWND hDlg, UINT barId) {
    SHINITDLGINFO shidi = {SHIDIM_FLAGS, hDlg, SHIDIF_SIZEDLGFULLSCREEN};
    if (!SHInitDialog(&shidi))
        return FALSE;

    SHMENUBARINFO mbi;
    memset(&mbi, 0, sizeof(mbi));
    mbi.cbSize = sizeof(mbi);
    mbi.hwndParent = hDlg;
    mbi.nToolBarId = barId;
    mbi.hInstRes = g_hInst;
    if (!SHCreateMenuBar(&mbi))
        return FALSE;

    DebugCheck(SetWindowTextW(hDlg, LoadResText(IDS_TITLE)));
    // Back loses its default action and reaches the dialog as WM_HOTKEY.
    SendMessageW(mbi.hwndMB, SHCMBM_OVERRIDEKEY, VK_TBACK,
                 MAKELPARAM(SHMBOF_NODEFAULT | SHMBOF_NOTIFY, SHMBOF_NODEFAULT | SHMBOF_NOTIFY));
    return TRUE;
}

// A value too long for ReadScreenValue's buffer: read again into one of the size it gave.
static BOOL ReadLongScreenValue(HWND hDlg, LPCWSTR name, int id, DWORD size) {
    // Room for the data and a zero after it: a stored text need not end in one.
    LPWSTR text = static_cast<LPWSTR>(malloc(size + sizeof(WCHAR)));
    if (!text)
        return FALSE;
    // The size given still stands, so a value that has grown since cannot be read.
    if (RegQueryValueExW(g_hKey, name, NULL, NULL, reinterpret_cast<LPBYTE>(text), &size) != ERROR_SUCCESS) {
        free(text);
        return FALSE;
    }
    text[size / sizeof(WCHAR)] = 0;
    DebugCheck(SetDlgItemTextW(hDlg, id, text));
    free(text);
    return TRUE;
}

BOOL ReadScreenValue(HWND hDlg, LPCWSTR name, int id) {
    // A phone path and its zero fit, so one query reads a value; a zero after the data ends it.
    WCHAR text[MAX_PATH + 1];
    DWORD size = MAX_PATH * sizeof(WCHAR);
    const LONG error = RegQueryValueExW(g_hKey, name, NULL, NULL, reinterpret_cast<LPBYTE>(text), &size);
    if (error == ERROR_FILE_NOT_FOUND) {
        DebugCheck(SetDlgItemTextW(hDlg, id, TEXT("")));
        return TRUE;
    }
    if (error == ERROR_MORE_DATA)
        return ReadLongScreenValue(hDlg, name, id, size);
    if (error != ERROR_SUCCESS)
        return FALSE;
    DebugCheck(size != 0);
    text[size / sizeof(WCHAR)] = 0;
    DebugCheck(SetDlgItemTextW(hDlg, id, text));
    return TRUE;
}
