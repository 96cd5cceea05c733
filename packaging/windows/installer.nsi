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

; An all-users install leaves uninstall.exe in the program's folder, and Windows' list of
; installed programs later runs it as an administrator from there. So that folder must be one that
; ordinary users cannot write to: otherwise any of them could put a program of theirs in the
; uninstaller's place, or a DLL beside it, and have it run elevated. The rule is that the folder
; lies inside $PROGRAMFILES64, where Windows lets only administrators write, judged by its full
; path, so that "..", "." or "/" cannot lead out of it. Any other folder is refused, whatever its
; permissions say today: they are the user's to change later, and a folder outside Program Files
; is one an administrator seldom looks after.
Var protectedFolder

DirText "${PRODUCT} is installed for all users, into a folder inside $PROGRAMFILES64."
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

; Pushes 1 if the folder on the stack may take an all-users install, 0 if not.
Function IsProtectedFolder
    Exch $0
    Push $1
    Push $2
    Push $3
    System::Call 'kernel32::GetFullPathNameW(w r0, i ${NSIS_MAX_STRLEN}, w .r1, p 0) i .r2'
    StrCpy $0 0
    ${If} $2 > 0
    ${AndIf} $2 < ${NSIS_MAX_STRLEN}
        ; Inside Program Files (compared without regard to case, as Windows does), not the
        ; folder itself.
        StrCpy $3 "$PROGRAMFILES64\"
        StrLen $2 $3
        StrCpy $2 $1 $2
        ${If} $2 == $3
        ${AndIf} $1 != $3
            StrCpy $0 1
        ${EndIf}
    ${EndIf}
    Pop $3
    Pop $2
    Pop $1
    Exch $0
FunctionEnd

; The directory page's Next button stays off for a folder that is refused.
Function .onVerifyInstDir
    Push $INSTDIR
    Call IsProtectedFolder
    Pop $protectedFolder
    ${If} $protectedFolder != 1
        Abort
    ${EndIf}
FunctionEnd

Function un.onInit
    SetRegView 64
    SetShellVarContext all
FunctionEnd

Section "Install"
    ; Again here, for a silent install (/D=folder), which has no directory page.
    Push $INSTDIR
    Call IsProtectedFolder
    Pop $protectedFolder
    ${If} $protectedFolder != 1
        MessageBox MB_ICONSTOP "${PRODUCT} is installed for all users, so it must go into a folder inside $PROGRAMFILES64, which only administrators can change. $INSTDIR is not one." /SD IDOK
        SetErrorLevel 2
        Quit
    ${EndIf}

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
