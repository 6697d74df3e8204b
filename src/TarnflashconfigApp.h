// tarnflashconfigDlgApp: the application object. It creates the one dialog and shows it modeless;
// the toolkit's event loop then runs until that dialog is destroyed.
#ifndef TARNFLASH_TARNFLASHCONFIGAPP_H
#define TARNFLASH_TARNFLASHCONFIGAPP_H

#include <wx/app.h>

class tarnflashconfigDlgApp : public wxApp {
public:
    bool OnInit() override;
    int OnExit() override;
};

wxDECLARE_APP(tarnflashconfigDlgApp);

#endif
