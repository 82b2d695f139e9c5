; KORV47xx's own part of the installer that CPack's NSIS template makes: where an installation for
; all users may go, the variable KORV47xx_PATH, the uninstaller's entry in Apps & features, the last
; page, and the uninstaller signed as the programs are.

!include "FileFunc.nsh"
!include "WinMessages.nsh"

BrandingText "${KORV_VENDOR}"

!define KORV_ENV_ALL_USERS 'HKLM "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"'
!define KORV_ENV_USER 'HKCU "Environment"'
!define KORV_UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KORV47xx"

; scripts/sign.sh signs when a certificate is given, and does nothing otherwise.
!uninstfinalize '"${KORV_SIGN}" "%1"' = 0

; An installation for all users goes into a folder under Program Files, nowhere else. Any user may
; create folders in C:\ and the like, and what is there inherits "Authenticated Users: Modify": any
; user could replace KORV47xx.exe or Uninstall.exe (which the next upgrade runs as an administrator)
; or put a DLL beside them. An access list set by the installer would not help in a folder that
; already existed: its maker stays its owner and may change the list back, and what he put there
; stays. Program Files only lets administrators write, and Windows keeps it so.
!define MUI_DIRECTORYPAGE_TEXT_TOP "An installation for all users goes into a folder under $PROGRAMFILES64, where only administrators may change the programs."

Var KorvFolderRefused
Var KorvFolder
Var KorvLength

; Sets KorvFolderRefused to 1 when an installation for all users is to go into $INSTDIR and that is not
; a folder below Program Files, taken as Windows will take it ("." and ".." resolved), else to 0.
Function KorvCheckFolder
  StrCpy $KorvFolderRefused 0
  StrCmp $SV_ALLUSERS "AllUsers" 0 korv_folder_done
  System::Call 'kernel32::GetFullPathNameW(w "$INSTDIR", i ${NSIS_MAX_STRLEN}, w .s, p 0)'
  Pop $KorvFolder
  StrLen $KorvLength "$PROGRAMFILES64\"
  StrLen $0 $KorvFolder
  ; Longer than "C:\Program Files\" and starting with it (StrCmp ignores case, as Windows does).
  IntCmp $0 $KorvLength korv_folder_refused korv_folder_refused
  StrCpy $0 $KorvFolder $KorvLength
  StrCmp $0 "$PROGRAMFILES64\" korv_folder_done
  korv_folder_refused:
    StrCpy $KorvFolderRefused 1
  korv_folder_done:
FunctionEnd

; The folder page: the Next button only for a folder that may take the installation.
Function .onVerifyInstDir
  Push $0
  Call KorvCheckFolder
  Pop $0
  StrCmp $KorvFolderRefused 1 0 +2
    Abort
FunctionEnd

; The first section, so that nothing is written or removed before: a silent installation (/S /D=...)
; checks its folder here and ends with status 2. Only then is an installed version removed (CPack's own
; removal, in .onInit, would come before the check: a refused installation would leave nothing).
Section "-KORV47xx folder check and the installed version"
  Push $0
  Call KorvCheckFolder
  Pop $0
  StrCmp $KorvFolderRefused 0 korv_folder_accepted
    MessageBox MB_OK|MB_ICONSTOP "KORV47xx for all users is installed into a folder under $PROGRAMFILES64, where only administrators may change the programs: $INSTDIR is not such a folder. Choose one under $PROGRAMFILES64." /SD IDOK
    SetErrorLevel 2
    Abort
  korv_folder_accepted:
  ReadRegStr $0 SHCTX "${KORV_UNINSTALL_KEY}" "UninstallString"
  StrCmp $0 "" korv_old_done
  MessageBox MB_YESNOCANCEL|MB_ICONEXCLAMATION "KORV47xx is already installed.$\n$\nDo you want to uninstall the old version before installing the new one?" /SD IDYES IDYES korv_old_remove IDNO korv_old_done
    SetErrorLevel 2
    Abort
  korv_old_remove:
  ; The uninstaller in place (_?=), so that the installation waits for it; it cannot delete itself there.
  ; "<folder>\Uninstall.exe", in quotes.
  StrCpy $1 $0 1
  StrCmp $1 '"' 0 +2
    StrCpy $0 $0 "" 1
  StrCpy $1 $0 1 -1
  StrCmp $1 '"' 0 +2
    StrCpy $0 $0 -1
  StrLen $1 "\Uninstall.exe"
  StrCpy $KorvFolder $0 -$1
  ClearErrors
  ExecWait '"$0" /S _?=$KorvFolder' $2
  IfErrors korv_old_failed
  StrCmp $2 0 0 korv_old_failed
  Delete "$0"
  RMDir "$KorvFolder"
  Goto korv_old_done
  korv_old_failed:
    MessageBox MB_OK|MB_ICONSTOP "The installed version of KORV47xx could not be uninstalled." /SD IDOK
    SetErrorLevel 2
    Abort
  korv_old_done:
SectionEnd

; The vendor libraries are not ours to ship: the last page says where they come from and go.
!define MUI_FINISHPAGE_TITLE "KORV47xx is installed"
!define MUI_FINISHPAGE_TEXT "KORV47xx is installed in $INSTDIR. Command prompts opened from now on find it as %KORV47xx_PATH%.$\r$\n$\r$\nKORV47xx-sim.exe runs every command on a simulated board: try it first.$\r$\n$\r$\nFor a real programming board, install FTDI's D2XX driver, and copy LibFT4222-64.dll from the 64-bit (amd64) folder of FTDI's LibFT4222 package for Windows into the folder above. Both are free downloads from ftdichip.com; the user guide tells more."
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\user-guide.txt"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Show the user guide"

; All users (the installer ran as an administrator): the system's variable, else the user's own.
; Programs started from now on see it; running ones are told (WM_SETTINGCHANGE).
!macro KorvInstall
  StrCmp $SV_ALLUSERS "AllUsers" 0 korv_env_user
    WriteRegStr ${KORV_ENV_ALL_USERS} "KORV47xx_PATH" "$INSTDIR"
    Goto korv_env_written
  korv_env_user:
    WriteRegStr ${KORV_ENV_USER} "KORV47xx_PATH" "$INSTDIR"
  korv_env_written:
  DetailPrint "KORV47xx_PATH = $INSTDIR"
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
  ; Apps & features: where, how large, and no Modify or Repair button (DWORDs, as it reads them).
  WriteRegStr SHCTX "${KORV_UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr SHCTX "${KORV_UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegStr SHCTX "${KORV_UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\KORV47xx.exe"
  DeleteRegValue SHCTX "${KORV_UNINSTALL_KEY}" "NoModify"
  DeleteRegValue SHCTX "${KORV_UNINSTALL_KEY}" "NoRepair"
  WriteRegDWORD SHCTX "${KORV_UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD SHCTX "${KORV_UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $R9 $R8 $R7
  WriteRegDWORD SHCTX "${KORV_UNINSTALL_KEY}" "EstimatedSize" $R9
!macroend

; The variable goes wherever it names this installation's folder, and only there: another
; installation's variable stays.
!macro KorvUninstall
  ReadRegStr $R9 ${KORV_ENV_ALL_USERS} "KORV47xx_PATH"
  StrCmp $R9 "$INSTDIR" 0 +2
    DeleteRegValue ${KORV_ENV_ALL_USERS} "KORV47xx_PATH"
  ReadRegStr $R9 ${KORV_ENV_USER} "KORV47xx_PATH"
  StrCmp $R9 "$INSTDIR" 0 +2
    DeleteRegValue ${KORV_ENV_USER} "KORV47xx_PATH"
  SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
!macroend

; CPack's uninstaller deletes its key under the vendor's, but not the vendor's own, which it made too.
Function un.onUninstSuccess
  DeleteRegKey /ifempty SHCTX "Software\${KORV_VENDOR}"
FunctionEnd
