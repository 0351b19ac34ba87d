// Resource ids of LumenVeilSPV.
#pragma once

// Dialogs
#define IDD_SCREENS 101

// Soft-key bar and its menu
#define IDR_SOFTKEYS 102
#define IDR_OPTIONSMENU 103

// Controls: the four fields and their labels
#define IDC_LABEL_BOOT1 1000
#define IDC_BOOT2 1001
#define IDC_LABEL_BOOT2 1005
#define IDC_BOOT1 1006
#define IDC_LABEL_SHUTDOWN1 1007
#define IDC_SHUTDOWN2 1008
#define IDC_LABEL_SHUTDOWN2 1009
#define IDC_SHUTDOWN1 1010

// Strings
#define IDS_TITLE 40001
#define IDS_OPTIONS 40002
#define IDS_QUIT 40003
#define IDS_ERROR 40004
#define IDS_INITFAILED 40005
#define IDS_KEYFAILED 40006
#define IDS_VALUEFAILED 40008
// What a command could not write, then why
#define IDS_UPDATEFAILED 40016
#define IDS_REMOVEFAILED 40017
#define IDS_WRITEDENIED 40018
#define IDS_STORAGEFULL 40019
#define IDS_REGISTRYDAMAGED 40020
#define IDS_WRITEFAILED 40021

// Commands
#define IDM_OPTIONS 40011
#define IDM_QUIT 40012
#define IDM_UPDATE 40013
#define IDM_REMOVE 40014
