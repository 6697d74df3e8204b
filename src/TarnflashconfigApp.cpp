#include "TarnflashconfigApp.h"

#include "TarnflashconfigDlg.h"

// The factory registration and wxGetApp; the process entry is our own (below), so that nothing of
// the command line reaches the toolkit.
wxIMPLEMENT_APP_NO_MAIN(tarnflashconfigDlgApp);

// The base class's OnInit is not called: it would parse the command line.
bool tarnflashconfigDlgApp::OnInit() {
    tarnflashconfigDlg* dialog = new tarnflashconfigDlg(
        nullptr, 1, wxT("Tarn Flash Config Tool"), wxDefaultPosition, wxDefaultSize,
        wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX | wxDIALOG_NO_PARENT);
    SetTopWindow(dialog);
    dialog->Show(true);
    return true;
}

int tarnflashconfigDlgApp::OnExit() {
    return 0;
}

// The library that the tests link leaves the entry out; the program defines it.
#ifndef TARNFLASH_APP_WITHOUT_ENTRY
#ifdef _WIN32
#include <wx/msw/wrapwin.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previousInstance, LPSTR, int showCommand) {
    return wxEntry(instance, previousInstance, nullptr, showCommand);
}
#else
// Only the program's name goes to the toolkit, so GTK acts on no option (--display and the like).
int main(int argc, char** argv) {
    char programName[] = "tarnflash";
    char* nameOnly[] = {argc > 0 && argv[0] != nullptr ? argv[0] : programName, nullptr};
    int count = 1;
    return wxEntry(count, nameOnly);
}
#endif
#endif
