; The per-user Windows installer of the Brenmoor client (scripts/package.sh builds it with
; makensis). It needs no administrator: the client goes to %LOCALAPPDATA%\Programs\Brenmoor,
; a folder the user may write, so that the client can replace itself when it updates. The client
; keeps client.ini, sync-cache.json, the playtest folder and its crash reports in that folder too:
; an upgrade replaces only the programs, and the uninstaller leaves the user's files unless
; "Remove my playtest files and settings" is ticked.
;
;   makensis -DVERSION=20261217-002312-26e6eec -DVERSION_NUMBERS=2026.1217.23.12 \
;            -DPROGRAMS=DIR -DICON=brenmoor.ico -DOUTFILE=setup.exe brenmoor.nsi
;
; Silent: setup.exe /S installs (or upgrades) without a window; uninstall.exe /S removes the
; programs and keeps the user's files.

; A 64-bit installer for the 64-bit client (and for Wine prefixes without 32-bit support).
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "FileFunc.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Brenmoor"

Name "Brenmoor"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Brenmoor"
; An earlier installation in another folder is upgraded where it is.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"

VIProductVersion "${VERSION_NUMBERS}"
VIFileVersion "${VERSION_NUMBERS}"
VIAddVersionKey /LANG=1033 "ProductName" "Brenmoor"
VIAddVersionKey /LANG=1033 "CompanyName" "Brenmoor"
VIAddVersionKey /LANG=1033 "FileDescription" "Brenmoor setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Brenmoor"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Start Brenmoor"
!define MUI_FINISHPAGE_RUN_FUNCTION StartClient
!define MUI_COMPONENTSPAGE_NODESC

!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; The client works in its own folder, as the shortcuts start it.
Function StartClient
  SetOutPath "$INSTDIR"
  Exec '"$INSTDIR\brenmoor.exe"'
FunctionEnd

Section "Brenmoor" SecClient
  SectionIn RO
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "${PROGRAMS}\brenmoor.exe"
  File "${PROGRAMS}\brenmoor-cli.exe"
  ; What a self-update of the previous version may have left.
  Delete "$INSTDIR\brenmoor.new.exe"
  Delete "$INSTDIR\brenmoor.new.exe.ptdl"
  Delete "$INSTDIR\brenmoor.old.exe"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Brenmoor.lnk" "$INSTDIR\brenmoor.exe" "" "$INSTDIR\brenmoor.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Brenmoor"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Brenmoor"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\brenmoor.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ; The programs only, in KiB: the playtest files are the user's.
  ${GetSize} "$INSTDIR" "/M=*.exe /S=0K /G=0" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section /o "Desktop shortcut" SecDesktop
  SetShellVarContext current
  CreateShortcut "$DESKTOP\Brenmoor.lnk" "$INSTDIR\brenmoor.exe" "" "$INSTDIR\brenmoor.exe" 0
SectionEnd

Section "un.Brenmoor" UnSecClient
  SectionIn RO
  SetShellVarContext current
  Delete "$INSTDIR\brenmoor.exe"
  Delete "$INSTDIR\brenmoor-cli.exe"
  Delete "$INSTDIR\brenmoor.new.exe"
  Delete "$INSTDIR\brenmoor.new.exe.ptdl"
  Delete "$INSTDIR\brenmoor.old.exe"
  Delete "$INSTDIR\uninstall.exe"
  Delete "$SMPROGRAMS\Brenmoor.lnk"
  Delete "$DESKTOP\Brenmoor.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; Gone only when nothing of the user's is left in it.
  RMDir "$INSTDIR"
SectionEnd

Section /o "un.Remove my playtest files and settings" UnSecUserFiles
  ; The library's default folder and an older client's single one; a playtest folder the player
  ; chose elsewhere stays where it is.
  RMDir /r "$INSTDIR\playtests"
  RMDir /r "$INSTDIR\playtest"
  RMDir /r "$INSTDIR\reports"
  Delete "$INSTDIR\client.ini"
  Delete "$INSTDIR\library.json"
  Delete "$INSTDIR\sync-cache.json"
  RMDir "$INSTDIR"
SectionEnd
