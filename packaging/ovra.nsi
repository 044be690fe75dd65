; The Windows installer of Ovra, built by scripts/package.sh with Debian's
; makensis:
;   makensis -DVERSION=1.2.3 -DSTAGE=<folder with the files> -DOUTFILE=<setup.exe> ovra.nsi
; STAGE holds Ovra.dll, Ovra.clap, optionally the bundle Ovra.vst3, and docs\.
;
; Puts Ovra.clap into the standard CLAP folder (Common Files\CLAP), the VST3
; bundle into Common Files\VST3, and Ovra.dll into a VST 2.4 folder the user
; chooses (a page of its own; /VST2DIR=<folder> on the command line, also
; with /S). The manual and the uninstaller go into Program Files\Ovra; the
; uninstaller is registered with Windows and removes every file again.
; /S installs and uninstalls silently.

Unicode true
Target amd64-unicode
!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "x64.nsh"

!ifndef VERSION
  !error "VERSION not defined"
!endif
!ifndef STAGE
  !error "STAGE not defined"
!endif
!ifndef OUTFILE
  !define OUTFILE "ovra-${VERSION}-windows-x64-setup.exe"
!endif

!define PRODUCT "Ovra"
!define PUBLISHER "Ovra Audio Works"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Ovra"
!define SETTINGS_KEY "Software\Ovra Audio Works\Ovra"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Ovra"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
BrandingText "${PRODUCT} ${VERSION}"

Var Vst2Dir

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_WELCOME
; The VST 2.4 folder: hosts have no single standard one.
!define MUI_PAGE_HEADER_TEXT "VST 2.4 folder"
!define MUI_PAGE_HEADER_SUBTEXT "Where your host looks for VST 2.4 plug-ins."
!define MUI_DIRECTORYPAGE_TEXT_TOP "Ovra.dll, the VST 2.4 plug-in, goes into this folder. Choose the folder your host scans for VST 2.4 plug-ins (its plug-in settings name it). The CLAP and VST3 versions go into the standard folders under Common Files."
!define MUI_DIRECTORYPAGE_VARIABLE $Vst2Dir
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function .onInit
  ${IfNot} ${RunningX64}
    MessageBox MB_ICONSTOP "Ovra needs 64-bit Windows." /SD IDOK
    Abort
  ${EndIf}
  SetRegView 64
  StrCpy $Vst2Dir "$COMMONFILES64\VST2"
  ; The folder of an earlier installation, else the command line's.
  ReadRegStr $0 HKLM "${SETTINGS_KEY}" "VST2Dir"
  StrCmp $0 "" +2
  StrCpy $Vst2Dir $0
  ${GetParameters} $1
  ClearErrors
  ${GetOptions} $1 "/VST2DIR=" $2
  IfErrors +2
  StrCpy $Vst2Dir $2
FunctionEnd

Section "Ovra" SecMain
  SectionIn RO
  SetRegView 64
  SetOutPath "$Vst2Dir"
  File "${STAGE}\Ovra.dll"
  SetOutPath "$COMMONFILES64\CLAP"
  File "${STAGE}\Ovra.clap"
!ifdef HAVE_VST3
  SetOutPath "$COMMONFILES64\VST3"
  File /r "${STAGE}\Ovra.vst3"
!endif
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\docs"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  WriteRegStr HKLM "${SETTINGS_KEY}" "VST2Dir" "$Vst2Dir"
  WriteRegStr HKLM "${SETTINGS_KEY}" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} ${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  SetRegView 64
  ReadRegStr $0 HKLM "${SETTINGS_KEY}" "VST2Dir"
  StrCmp $0 "" +3
  Delete "$0\Ovra.dll"
  RMDir "$0"
  Delete "$COMMONFILES64\CLAP\Ovra.clap"
  RMDir "$COMMONFILES64\CLAP"
!ifdef HAVE_VST3
  RMDir /r "$COMMONFILES64\VST3\Ovra.vst3"
  RMDir "$COMMONFILES64\VST3"
!endif
  RMDir /r "$INSTDIR\docs"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "${SETTINGS_KEY}"
  DeleteRegKey /ifempty HKLM "Software\Ovra Audio Works"
SectionEnd
