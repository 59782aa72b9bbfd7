; The launcher's installer for Windows: per user, so no administrator rights; the program under the
; user's own programs folder, a Start menu entry, an entry under Settings > Apps, upgrades in place
; and an uninstaller that keeps the player's data unless asked to remove it.
;
;   makensis -DSTAGE=DIR -DFILE_LIST=FILES.nsh -DOUTFILE=SETUP.exe installer.nsi
;
; (scripts/make-installer.sh). STAGE is the program folder as the portable zip holds it, FILE_LIST
; the lines that remove exactly its files. The version is the one in the executable's version
; resource, the product's names those of the resource script it was built from, so neither is
; written down twice. VERSION=x.y.z overrides the version (the tests make an "older" installer).
;
; Players and scripts:
;   setup.exe /S [/DESKTOPSHORTCUT] [/D=FOLDER]     install or upgrade silently (/D must come last)
;   uninstall.exe /S [/REMOVEDATA]                   remove silently, with the data folder if asked
;   uninstall.exe /S /UPGRADE _?=FOLDER              the program files only (run by a newer installer)

Unicode true
Target amd64-unicode
RequestExecutionLevel user
ManifestDPIAware true
SetCompressor /SOLID lzma

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include nsDialogs.nsh
!include WinVer.nsh

!define USAGE "makensis -DSTAGE=<program folder> -DFILE_LIST=<its removal lines> -DOUTFILE=<installer.exe> installer.nsi"
!ifndef STAGE
  !error "${USAGE}"
!endif
!ifndef FILE_LIST
  !error "${USAGE}"
!endif
!ifndef OUTFILE
  !error "${USAGE}"
!endif

!define RESOURCES "${__FILEDIR__}/../../src/main/launcher_resources.rc"
!searchparse /file "${RESOURCES}" `VALUE "CompanyName", "` PUBLISHER `"`
!searchparse /file "${RESOURCES}" `VALUE "FileDescription", "` DISPLAY_NAME `"`
!searchparse /file "${RESOURCES}" `VALUE "ProductName", "` PRODUCT_NAME `"`
!searchparse /file "${RESOURCES}" `VALUE "LegalCopyright", "` COPYRIGHT `"`
; The shortcuts' comment is the desktop entry's on Linux.
!searchparse /file "${__FILEDIR__}/../io.quarn.launcher.desktop" `Comment=` SUMMARY
; Fails the build when the executable carries no version resource.
!getdllversion "${STAGE}/quarn-launcher.exe" EXE_VERSION_
!ifndef VERSION
  !define VERSION "${EXE_VERSION_1}.${EXE_VERSION_2}.${EXE_VERSION_3}"
!endif

; The application's identifier names both its Apps entry and its data folder.
!define APP_ID "io.quarn.launcher"
!define EXE "quarn-launcher.exe"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP_ID}"
!define SHORTCUT "${DISPLAY_NAME}.lnk"

Name "${DISPLAY_NAME}"
OutFile "${OUTFILE}"
!define DEFAULT_DIR "$LOCALAPPDATA\Programs\${PRODUCT_NAME}"
InstallDir "${DEFAULT_DIR}"
BrandingText "${PRODUCT_NAME} ${VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey /LANG=0 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=0 "FileDescription" "${DISPLAY_NAME} Setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${COPYRIGHT}"

!define MUI_ICON "${__FILEDIR__}/../../assets/icon/${APP_ID}.ico"
!define MUI_UNICON "${__FILEDIR__}/../../assets/icon/${APP_ID}.ico"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${__FILEDIR__}/../../assets/icon/installer-side.bmp"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC

Var PreviousDir      ; where an earlier version is installed, or empty
Var RemoveData       ; uninstaller: 1 when the data folder goes too
Var RemoveDataBox
Var Upgrading        ; uninstaller: 1 when a newer version takes over, so only the files go

; An upgrade goes where the earlier version is: the folder page is skipped then.
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipFolderOnUpgrade
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\${EXE}"
!define MUI_FINISHPAGE_RUN_TEXT "$(StartNow)"
!insertmacro MUI_PAGE_FINISH

UninstPage custom un.ChooseDataPage un.ChooseDataLeave
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"
!include "${__FILEDIR__}/texts-english.nsh"

; The running launcher holds its executable open: Windows refuses to replace or remove the file
; then, which is also how it is found. The player is asked to close it; it is never ended for them.
; Silent runs cannot ask and fail instead (exit code 2), leaving the install as it was.
!macro DEFINE_CLOSE_LAUNCHER_FIRST prefix
Function ${prefix}CloseLauncherFirst
  Exch $0
  Push $1
  Push $2
  ${Do}
    ; Every sharing mode allowed: only a running image refuses a writer then.
    System::Call 'kernel32::CreateFileW(w "$0\${EXE}", i 0x40000000, i 7, p 0, i 3, i 0, p 0) p.r1 ?e'
    Pop $2
    ${If} $1 P<> -1
      System::Call 'kernel32::CloseHandle(p r1)'
      ${Break}
    ${EndIf}
    ${If} $2 <> 32  ; anything but a sharing violation: not there, or not ours to judge
      ${Break}
    ${EndIf}
    ${If} ${Cmd} `MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(LauncherRunning)" /SD IDCANCEL IDCANCEL`
      SetErrorLevel 2
      Quit
    ${EndIf}
  ${Loop}
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro DEFINE_CLOSE_LAUNCHER_FIRST ""
!insertmacro DEFINE_CLOSE_LAUNCHER_FIRST "un."

; REMOVE_STAGED_FILES: the program folder's files one by one, then its folders if empty. Only
; what the installer put there goes: the folder may be one the player chose and shares.
!include "${FILE_LIST}"

Section "$(SecProgram)" SecProgram
  SectionIn RO
  Push $INSTDIR
  Call CloseLauncherFirst
  ${If} $PreviousDir != ""
    ${If} $PreviousDir != $INSTDIR
      Push $PreviousDir
      Call CloseLauncherFirst
    ${EndIf}
    ; The earlier version's uninstaller knows its own files, whatever this version ships: it takes
    ; them, and leaves the shortcuts, the Apps entry and the data to this one.
    ${If} ${FileExists} "$PreviousDir\${UNINSTALLER}"
      ExecWait '"$PreviousDir\${UNINSTALLER}" /S /UPGRADE _?=$PreviousDir'
    ${EndIf}
    ${If} $PreviousDir != $INSTDIR
      Delete "$PreviousDir\${UNINSTALLER}"
      RMDir "$PreviousDir"
    ${EndIf}
  ${EndIf}
  SetOutPath "$INSTDIR"
  File /r "${STAGE}/*"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"

  CreateShortcut "$SMPROGRAMS\${SHORTCUT}" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0 SW_SHOWNORMAL "" "$(ShortcutComment)"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${DISPLAY_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  SectionGetSize ${SecProgram} $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section /o "$(SecDesktop)" SecDesktop
  CreateShortcut "$DESKTOP\${SHORTCUT}" "$INSTDIR\${EXE}" "" "$INSTDIR\${EXE}" 0 SW_SHOWNORMAL "" "$(ShortcutComment)"
SectionEnd

; Unticked on an upgrade, the desktop shortcut goes.
Section "-RemoveUntickedDesktopShortcut"
  ${IfNot} ${SectionIsSelected} ${SecDesktop}
    Delete "$DESKTOP\${SHORTCUT}"
  ${EndIf}
SectionEnd

Function .onInit
  SetShellVarContext current
  ${IfNot} ${AtLeastWin10}
    MessageBox MB_OK|MB_ICONSTOP "$(NeedsWindows10)" /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
  ReadRegStr $PreviousDir HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ; /D= has set $INSTDIR already (and is gone from the command line): a folder given there wins.
  ${If} $INSTDIR == "${DEFAULT_DIR}"
  ${AndIf} $PreviousDir != ""
    StrCpy $INSTDIR $PreviousDir
  ${EndIf}
  ${GetParameters} $0
  ; A desktop shortcut stays if it is there, and comes when scripted installs ask for it.
  ClearErrors
  ${GetOptions} $0 "/DESKTOPSHORTCUT" $1
  ${IfNot} ${Errors}
  ${OrIf} ${FileExists} "$DESKTOP\${SHORTCUT}"
    SectionSetFlags ${SecDesktop} ${SF_SELECTED}
  ${EndIf}
FunctionEnd

Function SkipFolderOnUpgrade
  ${If} $PreviousDir != ""
    Abort
  ${EndIf}
FunctionEnd

Function un.onInit
  SetShellVarContext current
  ; Started with a folder that holds no install (a mistyped _?=), it would remove the shortcuts and
  ; the Apps entry of the real one.
  ${IfNot} ${FileExists} "$INSTDIR\${UNINSTALLER}"
    MessageBox MB_OK|MB_ICONSTOP "$(NotInstalledHere)" /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
  StrCpy $RemoveData 0
  StrCpy $Upgrading 0
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVEDATA" $1
  ${IfNot} ${Errors}
    StrCpy $RemoveData 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/UPGRADE" $1
  ${IfNot} ${Errors}
    StrCpy $Upgrading 1
  ${EndIf}
FunctionEnd

Function un.ChooseDataPage
  !insertmacro MUI_HEADER_TEXT "$(UninstallTitle)" "$(UninstallSubtitle)"
  nsDialogs::Create 1018
  Pop $0
  ${NSD_CreateLabel} 0 0 100% 36u "$(UninstallFrom)"
  Pop $0
  ${NSD_CreateCheckbox} 0 44u 100% 36u "$(RemoveDataChoice)"
  Pop $RemoveDataBox
  ${If} $RemoveData = 1
    ${NSD_Check} $RemoveDataBox
  ${EndIf}
  GetDlgItem $0 $HWNDPARENT 1
  SendMessage $0 ${WM_SETTEXT} 0 "STR:$(^UninstallBtn)"
  nsDialogs::Show
FunctionEnd

Function un.ChooseDataLeave
  ${NSD_GetState} $RemoveDataBox $0
  ${If} $0 = ${BST_CHECKED}
    StrCpy $RemoveData 1
  ${Else}
    StrCpy $RemoveData 0
  ${EndIf}
FunctionEnd

Section "Uninstall"
  Push $INSTDIR
  Call un.CloseLauncherFirst
  !insertmacro REMOVE_STAGED_FILES $INSTDIR
  ${If} $Upgrading = 0
    Delete "$INSTDIR\${UNINSTALLER}"
    RMDir "$INSTDIR"
    Delete "$SMPROGRAMS\${SHORTCUT}"
    Delete "$DESKTOP\${SHORTCUT}"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
    ${If} $RemoveData = 1
      RMDir /r "$APPDATA\${APP_ID}"
    ${EndIf}
  ${EndIf}
SectionEnd
