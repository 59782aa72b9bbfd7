; The installer's and the uninstaller's own texts in English. A translation is a file like this
; one for its language, included after its MUI_LANGUAGE line in installer.nsi.
LangString StartNow ${LANG_ENGLISH} "Start ${DISPLAY_NAME}"
LangString SecProgram ${LANG_ENGLISH} "${DISPLAY_NAME}"
LangString SecDesktop ${LANG_ENGLISH} "Desktop shortcut"
LangString ShortcutComment ${LANG_ENGLISH} "${SUMMARY}"
LangString NeedsWindows10 ${LANG_ENGLISH} "${DISPLAY_NAME} needs 64-bit Windows 10 or 11."
LangString LauncherRunning ${LANG_ENGLISH} "${DISPLAY_NAME} is running. Close its window (and any launcher started from a command prompt), then choose Retry."
LangString UninstallTitle ${LANG_ENGLISH} "Remove ${DISPLAY_NAME}"
LangString UninstallSubtitle ${LANG_ENGLISH} "Choose whether your data goes too."
LangString UninstallFrom ${LANG_ENGLISH} "${DISPLAY_NAME} will be removed from $INSTDIR, with its shortcuts and its entry under Apps. Choose Uninstall to go on."
LangString RemoveDataChoice ${LANG_ENGLISH} "Also remove my data in $APPDATA\${APP_ID}: the prepared game, the builds and the save states. They cannot be brought back."
LangString NotInstalledHere ${LANG_ENGLISH} "${DISPLAY_NAME} is not installed in $INSTDIR."
