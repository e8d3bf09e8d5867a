; Tarvo's Windows installer and uninstaller, built by scripts/windows-release.sh:
;
;   makensis -INPUTCHARSET UTF8 -DVERSION=1.2.3 -DPUBLISHER=... -DPROGRAM_DIR=<deployed folder>
;            -DPROGRAM_FILES=<list of its files, made by the script> -DOUT_FILE=<setup.exe> tarvo.nsi
;
; Per-user: installs into %LOCALAPPDATA%\Programs\Tarvo without an
; administrator prompt and registers the uninstaller under HKCU. The user's
; data (%APPDATA%\Tarvo) belongs to the user, not to the installation.
;
; Command-line switches (see docs/windows.md, "Packaging"):
;   setup.exe     /S             silent
;                 /RUN           start Tarvo when the installation is done (the updater's way)
;                 /NODESKTOP     no desktop shortcut
;                 /WAIT=<s>      silent only: seconds to wait for a running Tarvo to quit (default 30)
;                 /D=<folder>    the installation folder (last, unquoted; NSIS's own)
;   Uninstall.exe /S             silent
;                 /DELETEDATA    also remove %APPDATA%\Tarvo (the tick on the components page)
;                 /WAIT=<s>      as above
; Exit codes: 0 done, 1 cancelled, 2 failed, 3 Tarvo still running (silent).

Unicode true
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include Sections.nsh

!define APP_NAME "Tarvo"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tarvo"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define PROXY_KEY "Software\Microsoft\Windows\CurrentVersion\Internet Settings"
; What Tarvo writes into the system proxy settings (src/services/system_proxy_service.cpp,
; src/services/pac_service.cpp).
!define TARVO_PROXY_SERVER "127.0.0.1:20809"
!define TARVO_PAC_ORIGIN "http://127.0.0.1:10810/"
; The running Tarvo holds this mutex for its session.
!define INSTANCE_MUTEX "Local\TarvoInstance"
!define EXIT_STILL_RUNNING 3

Name "${APP_NAME}"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\Tarvo"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${APP_NAME} ${VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${APP_NAME}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileDescription" "${APP_NAME} Setup"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "LegalCopyright" "Copyright (C) ${PUBLISHER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC

!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\Tarvo.exe"
!define MUI_FINISHPAGE_RUN_TEXT "$(RunTarvo)"
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

; The first language is the one for systems whose language is neither.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"

LangString RunTarvo ${LANG_ENGLISH} "Run Tarvo"
LangString RunTarvo ${LANG_SIMPCHINESE} "运行 Tarvo"
LangString ProgramSection ${LANG_ENGLISH} "Tarvo"
LangString ProgramSection ${LANG_SIMPCHINESE} "Tarvo"
LangString DesktopSection ${LANG_ENGLISH} "Desktop shortcut"
LangString DesktopSection ${LANG_SIMPCHINESE} "桌面快捷方式"
LangString DeleteDataSection ${LANG_ENGLISH} "Also delete settings and login information"
LangString DeleteDataSection ${LANG_SIMPCHINESE} "同时删除设置和登录信息"
LangString StillRunning ${LANG_ENGLISH} "Tarvo is running. Quit it (tray icon menu, $\"Quit$\") and choose Retry, or Cancel."
LangString StillRunning ${LANG_SIMPCHINESE} "Tarvo 正在运行。请先退出 Tarvo（托盘图标菜单中的“退出”），然后点击“重试”；或点击“取消”。"
LangString UpgradeFailed ${LANG_ENGLISH} "The installed version of Tarvo could not be removed."
LangString UpgradeFailed ${LANG_SIMPCHINESE} "无法移除已安装的 Tarvo 旧版本。"

; --- Shared by installer and uninstaller -------------------------------------

; Sets $0 to 1 while a Tarvo of this session holds its instance mutex.
!macro TarvoRunningFunction prefix
Function ${prefix}TarvoRunning
  ; SYNCHRONIZE: enough to open it; nothing is done with it.
  System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${INSTANCE_MUTEX}") p .r1'
  ${If} $1 P<> 0
    System::Call 'kernel32::CloseHandle(p r1)'
    StrCpy $0 1
  ${Else}
    StrCpy $0 0
  ${EndIf}
FunctionEnd
!macroend
!insertmacro TarvoRunningFunction ""
!insertmacro TarvoRunningFunction "un."

; Waits until no Tarvo runs: asks the user (Retry / Cancel), or when silent
; waits /WAIT=<s> seconds and then ends with EXIT_STILL_RUNNING. Never ends
; Tarvo itself.
!macro WaitForTarvoFunction prefix
Function ${prefix}WaitForTarvo
  Call ${prefix}TarvoRunning
  ${If} $0 == 0
    Return
  ${EndIf}
  ${If} ${Silent}
    ${GetParameters} $2
    ClearErrors
    ${GetOptions} $2 "/WAIT=" $3
    ${If} ${Errors}
      StrCpy $3 30
    ${EndIf}
    IntOp $3 $3 * 2
    ${DoWhile} $3 > 0
      Sleep 500
      Call ${prefix}TarvoRunning
      ${If} $0 == 0
        Return
      ${EndIf}
      IntOp $3 $3 - 1
    ${Loop}
    SetErrorLevel ${EXIT_STILL_RUNNING}
    Quit
  ${EndIf}
  ${Do}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(StillRunning)" IDRETRY retry
    SetErrorLevel 1
    Quit
    retry:
    Call ${prefix}TarvoRunning
  ${LoopWhile} $0 == 1
FunctionEnd
!macroend
!insertmacro WaitForTarvoFunction ""
!insertmacro WaitForTarvoFunction "un."

; --- Installer ----------------------------------------------------------------

Section "$(ProgramSection)" SectionProgram
  SectionIn RO
  ; An earlier installation here is removed first by its own uninstaller,
  ; which knows its files: files the new version no longer has do not stay.
  ; /UPGRADE keeps shortcuts, registry values and the user's data.
  ${If} ${FileExists} "$INSTDIR\Uninstall.exe"
    ClearErrors
    ExecWait '"$INSTDIR\Uninstall.exe" /S /UPGRADE _?=$INSTDIR' $0
    ${If} ${Errors}
    ${OrIf} $0 != 0
      MessageBox MB_OK|MB_ICONSTOP "$(UpgradeFailed)" /SD IDOK
      SetErrorLevel 2
      Quit
    ${EndIf}
  ${EndIf}

  SetOutPath "$INSTDIR"
  File /r "${PROGRAM_DIR}/*"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Tarvo.lnk" "$INSTDIR\Tarvo.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${APP_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Tarvo.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "$(DesktopSection)" SectionDesktop
  CreateShortcut "$DESKTOP\Tarvo.lnk" "$INSTDIR\Tarvo.exe"
SectionEnd

Function .onInit
  SetShellVarContext current
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/NODESKTOP" $R1
  ${IfNot} ${Errors}
    !insertmacro UnselectSection ${SectionDesktop}
  ${EndIf}
  ; A silent update leaves the desktop as the user left it.
  ${If} ${Silent}
  ${AndIf} ${FileExists} "$INSTDIR\Uninstall.exe"
  ${AndIfNot} ${FileExists} "$DESKTOP\Tarvo.lnk"
    !insertmacro UnselectSection ${SectionDesktop}
  ${EndIf}
  Call WaitForTarvo
FunctionEnd

Function .onInstSuccess
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/RUN" $R1
  ${IfNot} ${Errors}
    Exec '"$INSTDIR\Tarvo.exe"'
  ${EndIf}
FunctionEnd

; --- Uninstaller --------------------------------------------------------------

Var RemoveAll ; 1 unless /UPGRADE: registry values, shortcuts and the entry go too

Section "-un.Program"
  !include "${PROGRAM_FILES}"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  ${If} $RemoveAll == 0
    Return
  ${EndIf}

  Delete "$SMPROGRAMS\Tarvo.lnk"
  Delete "$DESKTOP\Tarvo.lnk"

  ; Start at login, only when it starts this installation.
  ReadRegStr $0 HKCU "${RUN_KEY}" "Tarvo"
  ${If} $0 == '"$INSTDIR\Tarvo.exe"'
  ${OrIf} $0 == "$INSTDIR\Tarvo.exe"
    DeleteRegValue HKCU "${RUN_KEY}" "Tarvo"
  ${EndIf}

  ; The system proxy, only where it still points at Tarvo (a Tarvo that
  ; ended without clearing it); the user's own settings stay.
  ReadRegStr $0 HKCU "${PROXY_KEY}" "ProxyServer"
  ${If} $0 == "${TARVO_PROXY_SERVER}"
    WriteRegDWORD HKCU "${PROXY_KEY}" "ProxyEnable" 0
    DeleteRegValue HKCU "${PROXY_KEY}" "ProxyServer"
    DeleteRegValue HKCU "${PROXY_KEY}" "ProxyOverride"
  ${EndIf}
  ReadRegStr $0 HKCU "${PROXY_KEY}" "AutoConfigURL"
  StrLen $1 "${TARVO_PAC_ORIGIN}"
  StrCpy $0 $0 $1
  ${If} $0 == "${TARVO_PAC_ORIGIN}"
    DeleteRegValue HKCU "${PROXY_KEY}" "AutoConfigURL"
  ${EndIf}

  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd

Section /o "un.$(DeleteDataSection)" SectionDeleteData
  ${If} $RemoveAll == 1
    RMDir /r "$APPDATA\Tarvo"
  ${EndIf}
SectionEnd

Function un.onInit
  SetShellVarContext current
  StrCpy $RemoveAll 1
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/UPGRADE" $R1
  ${IfNot} ${Errors}
    StrCpy $RemoveAll 0
  ${EndIf}
  ClearErrors
  ${GetOptions} $R0 "/DELETEDATA" $R1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SectionDeleteData}
  ${EndIf}
  Call un.WaitForTarvo
FunctionEnd
