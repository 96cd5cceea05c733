; The Windows installer: the program and kx7ctl.exe under Program Files, the VST3 in the common
; VST3 folder, a Start-menu entry and an uninstaller. Built by scripts/build-windows.sh with
;   makensis -DVERSION=... -DSTAGE=<folder of the built files> -DOUTFILE=... installer.nsi
; /S installs or uninstalls without asking (the test under Wine does both).

; A 64-bit installer: the programs are 64-bit only, and a 32-bit one would need a 32-bit
; Windows layer to run at all (Wine here has only the 64-bit one).
Target amd64-unicode
!include "x64.nsh"
!include "LogicLib.nsh"

!define PRODUCT "Quorlan KX7 Control"
!define COMPANY "Tolvermar Audio"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\QuorlanKX7Control"
!define BUNDLE "$COMMONFILES64\VST3\${PRODUCT}.vst3"

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
RequestExecutionLevel admin
SetCompressor /SOLID lzma

Page directory
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Function .onInit
    ${IfNot} ${RunningX64}
        MessageBox MB_ICONSTOP "${PRODUCT} needs 64-bit Windows."
        Abort
    ${EndIf}
    SetRegView 64
    SetShellVarContext all
FunctionEnd

Function un.onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

Section "Install"
    SetOutPath "$INSTDIR"
    File "/oname=${PRODUCT}.exe" "${STAGE}\program\quorlan-kx7-control.exe"
    File "${STAGE}\program\kx7ctl.exe"
    File "${STAGE}\program\hidapi.dll"

    ; The whole bundle, hidapi.dll inside it beside the plug-in (a host does not look for the
    ; plug-in's DLLs beside the program).
    SetOutPath "${BUNDLE}"
    File /r "${STAGE}\vst3\${PRODUCT}.vst3\*.*"

    SetOutPath "$INSTDIR"
    CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${PRODUCT}.exe"

    WriteUninstaller "$INSTDIR\uninstall.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PRODUCT}.exe"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
    WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

; Only what the installer put there is removed: the user's settings and presets stay.
Section "Uninstall"
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    RMDir /r "${BUNDLE}"
    Delete "$INSTDIR\${PRODUCT}.exe"
    Delete "$INSTDIR\kx7ctl.exe"
    Delete "$INSTDIR\hidapi.dll"
    Delete "$INSTDIR\uninstall.exe"
    RMDir "$INSTDIR"
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
