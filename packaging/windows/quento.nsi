; Quento's Windows installer, made by scripts/windows.sh:
;   makensis -DVERSION=1.0.0 -DSTAGE=<folder of the files> -DOUTFILE=<setup.exe> quento.nsi
; Per-machine, under Program Files; Start-menu entries for the program, its help and the
; uninstaller; the data stays in the folder the user starts Quento on, never here.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!include "x64.nsh"
!include "${STAGE}/../files.nsh"

Name "Quento ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Quento"
InstallDirRegKey HKLM "Software\Quento" "InstallDir"
Icon "${STAGE}/quento.ico"
UninstallIcon "${STAGE}/quento.ico"
BrandingText "Quento ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quento"

Function .onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "Quento"
  SetOutPath "$INSTDIR"
  !insertmacro QUENTO_INSTALL_FILES
  WriteUninstaller "$INSTDIR\desinstalar.exe"

  CreateDirectory "$SMPROGRAMS\Quento"
  CreateShortcut "$SMPROGRAMS\Quento\Quento.lnk" "$INSTDIR\quento.exe" "" "$INSTDIR\quento.ico"
  CreateShortcut "$SMPROGRAMS\Quento\Ayuda de Quento.lnk" "$INSTDIR\help\index.html"
  CreateShortcut "$SMPROGRAMS\Quento\Desinstalar Quento.lnk" "$INSTDIR\desinstalar.exe"

  WriteRegStr HKLM "Software\Quento" "InstallDir" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Quento"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Quento"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quento.ico"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\desinstalar.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\desinstalar.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Only what the installer put there goes: a folder the user added files to stays.
Section "Uninstall"
  Delete "$SMPROGRAMS\Quento\Quento.lnk"
  Delete "$SMPROGRAMS\Quento\Ayuda de Quento.lnk"
  Delete "$SMPROGRAMS\Quento\Desinstalar Quento.lnk"
  RMDir "$SMPROGRAMS\Quento"
  !insertmacro QUENTO_REMOVE_FILES
  Delete "$INSTDIR\desinstalar.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  DeleteRegKey HKLM "Software\Quento"
SectionEnd
