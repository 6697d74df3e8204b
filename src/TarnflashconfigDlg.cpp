#include "TarnflashconfigDlg.h"

#include <wx/icon.h>
#include <wx/translation.h>

#include "TarnflashconfigApp.h"

const LogFontRequest tarnflashconfigDlg::logFont = {
    9, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false, L"Tahoma",
    wxFONTENCODING_DEFAULT};
const wchar_t tarnflashconfigDlg::bannerTitle[] = L"TARN CONFIGURATION TOOL";
const wchar_t tarnflashconfigDlg::bannerWebAddress[] = L"www.example.com";

BEGIN_EVENT_TABLE(tarnflashconfigDlg, wxDialog)
    EVT_CLOSE(tarnflashconfigDlg::OnClose)
    EVT_INIT_DIALOG(tarnflashconfigDlg::tarnflashconfigDlgInitDialog)
    EVT_BUTTON(ID_WXBTNDOWNLOADCONFIG, tarnflashconfigDlg::WxBtnDownloadConfigClick)
    EVT_BUTTON(ID_WXBTNLOADFILE, tarnflashconfigDlg::WxBtnLoadFileClick)
    EVT_BUTTON(ID_WXBTNSCAN, tarnflashconfigDlg::WxBtnScanClick)
END_EVENT_TABLE()

tarnflashconfigDlg::tarnflashconfigDlg(wxWindow* parent, wxWindowID id, const wxString& title,
                                       const wxPoint& pos, const wxSize& size, long style)
    : wxDialog(parent, id, title, pos, size, style) {
    CreateGUIControls();
}

// The file dialog is created before this window is shown, so GTK gives it no parent and it would
// outlive the window; it goes with it.
tarnflashconfigDlg::~tarnflashconfigDlg() {
    delete WxFileDlgOpen;
}

void tarnflashconfigDlg::CreateGUIControls() {
    WxFileDlgOpen = new wxFileDialog(this, _("Please select a file"), wxEmptyString,
                                     wxEmptyString,
                                     _("Binary Files (*.bin)|*.bin|All Files (*.*)|*.*"),
                                     wxFD_OPEN, wxDefaultPosition, wxDefaultSize);

    WxBtnDownloadConfig =
        new wxButton(this, ID_WXBTNDOWNLOADCONFIG, _("Program Flash"), wxPoint(225, 208),
                     wxSize(196, 29), 0, wxDefaultValidator, _("WxBtnDownloadConfig"));
    WxBtnLoadFile = new wxButton(this, ID_WXBTNLOADFILE, _("Load Binary File"), wxPoint(10, 208),
                                 wxSize(197, 29), 0, wxDefaultValidator, _("WxBtnLoadFile"));

    const wxArrayString noEntries;
    WxComboSelectDev = new wxComboBox(this, ID_WXCOMBOSELECTDEV, _("Select Device"),
                                      wxPoint(225, 168), wxSize(196, 23), noEntries,
                                      wxCB_READONLY, wxDefaultValidator, _("WxComboSelectDev"));

    WxGaugeProgress = new wxGauge(this, ID_WXGAUGEPROGRESS, 100, wxPoint(12, 129),
                                  wxSize(409, 26), wxGA_HORIZONTAL, wxDefaultValidator,
                                  _("WxGaugeProgress"));
    WxGaugeProgress->SetRange(100);
    WxGaugeProgress->SetValue(0);

    wxEditLog = new wxTextCtrl(this, ID_WXEDITLOG, wxEmptyString, wxPoint(12, 8), wxSize(409, 115),
                               wxTE_READONLY | wxTE_MULTILINE, wxDefaultValidator,
                               _("wxEditLog"));
    wxEditLog->SetFont(wxFont(logFont.pointSize, logFont.family, logFont.style, logFont.weight,
                              logFont.underlined, _(logFont.faceName), logFont.encoding));

    WxBtnScan = new wxButton(this, ID_WXBTNSCAN, _("Scan For Devices"), wxPoint(12, 167),
                             wxSize(196, 29), 0, wxDefaultValidator, _("WxBtnScan"));

    SetTitle(_("TARN Flash Config Tool V1"));
    SetIcon(wxNullIcon);
    SetSize(8, 8, 442, 286);
    Centre(wxBOTH);
}

// ---- Reporting hooks --------------------------------------------------------------------------

void tarnflashconfigDlg::addLog(wxString line) {
    wxEditLog->AppendText(line + wxT("\n"));
}

void tarnflashconfigDlg::clearLog() {
    wxEditLog->Clear();
}

void tarnflashconfigDlg::addDeviceToList(wxString entry) {
    WxComboSelectDev->Append(entry);
}

void tarnflashconfigDlg::updateStatus(unsigned int done) {
    WxGaugeProgress->SetValue(static_cast<int>(done));
}

void tarnflashconfigDlg::setMaxStatusValue(unsigned int total) {
    WxGaugeProgress->SetRange(static_cast<int>(total));
}

void tarnflashconfigDlg::refreshUI() {
    wxGetApp().Yield(false);
}

// ---- Closing ----------------------------------------------------------------------------------

// Destroying the window under a running engine would pull its state away mid-command, so a close
// during a run only asks the run to stop; the run's handler closes the window when it has
// released PROG_B and closed the device.
void tarnflashconfigDlg::OnClose(wxCloseEvent& event) {
    if (runActive) {
        closeRequested = true;
        requestStop();
        if (event.CanVeto()) event.Veto();
        return;
    }
    Destroy();
}

// ---- Start-up and device scan -----------------------------------------------------------------

void tarnflashconfigDlg::tarnflashconfigDlgInitDialog(wxInitDialogEvent&) {
    addLog(bannerTitle);
    addLog(bannerWebAddress);
    addLog(wxT(" "));
    LoadFTLib();
    if (scanDevices() != 0) {
        addLog(wxT("Initialization failed"));
        return;
    }
    WxComboSelectDev->SetSelection(0);
}

void tarnflashconfigDlg::WxBtnScanClick(wxCommandEvent&) {
    if (runActive) return;  // the run reads devices; it rescans itself when it ends
    WxComboSelectDev->Clear();
    scanDevices();
    WxComboSelectDev->SetSelection(0);
}

// ---- File and programming commands ------------------------------------------------------------

void tarnflashconfigDlg::WxBtnLoadFileClick(wxCommandEvent&) {
    if (runActive) return;  // the run is reading the image
    wxString path;
    wxString name;
    if (!pickImageFile(path, name)) return;
    selectedFilePath = path;
    addLog(wxT("File selected ") + wxString(wxT("\"")) + name + wxT("\""));
    LoadFile(selectedFilePath.wc_str());
}

bool tarnflashconfigDlg::pickImageFile(wxString& path, wxString& name) {
    if (WxFileDlgOpen->ShowModal() != wxID_OK) return false;
    path = WxFileDlgOpen->GetPath();
    name = WxFileDlgOpen->GetFilename();
    return true;
}

void tarnflashconfigDlg::WxBtnDownloadConfigClick(wxCommandEvent&) {
    if (runActive) return;  // one run at a time: a nested one would share the open connection
    if (WxComboSelectDev->GetCount() < 1) {
        addLog(wxT("No device found\n"));
        return;
    }
    if (!imageReadyToProgram()) return;

    // The list holds the boards of the last scan in the order of devices, so an entry's position
    // in the list is the board's position there (the number at its end is the D2XX index).
    const int position = WxComboSelectDev->GetSelection();
    if (position == wxNOT_FOUND || static_cast<unsigned int>(position) >= deviceCount) {
        addLog(wxT("No board selected, please scan for devices again..."));
        return;
    }
    addLog(WxComboSelectDev->GetStringSelection());

    RunOutcome outcome;
    {
        RunGuard guard(*this);
        outcome = programBoard(static_cast<unsigned int>(position));
    }
    // Only a close of the window stops a run; a run that finished before the stop took effect
    // keeps its own last line.
    if (outcome == RunOutcome::stopped) addLog(wxT("Programming stopped, the window is closing..."));
    if (closeRequested) {
        Destroy();
        return;
    }
    rescanSelecting(position);
}

void tarnflashconfigDlg::rescanSelecting(int position) {
    WxComboSelectDev->Clear();
    scanDevices();
    const int count = static_cast<int>(WxComboSelectDev->GetCount());
    if (count >= 1) WxComboSelectDev->SetSelection(position < count ? position : 0);
}

// ---- Commands during a run --------------------------------------------------------------------

tarnflashconfigDlg::RunGuard::RunGuard(tarnflashconfigDlg& dialog) : dialog(dialog) {
    dialog.runActive = true;
    dialog.enableCommands(false);
}

tarnflashconfigDlg::RunGuard::~RunGuard() {
    dialog.enableCommands(true);
    dialog.runActive = false;
}

void tarnflashconfigDlg::enableCommands(bool enable) {
    WxBtnDownloadConfig->Enable(enable);
    WxBtnLoadFile->Enable(enable);
    WxBtnScan->Enable(enable);
    WxComboSelectDev->Enable(enable);
}
