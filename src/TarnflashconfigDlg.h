// tarnflashconfigDlg: the tool's one window.
//
// The window is at the same time the flash configuration engine: it derives from wxDialog first
// and from tarnConfig second, shows the engine's reports on its controls (log, progress bar,
// device list) and turns the three buttons into engine operations.
#ifndef TARNFLASH_TARNFLASHCONFIGDLG_H
#define TARNFLASH_TARNFLASHCONFIGDLG_H

#include <wx/button.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/font.h>
#include <wx/gauge.h>
#include <wx/textctrl.h>

#include "Tarnconfig.h"

// The font the log asks for. Kept apart from the wxFont made from it because GTK reports a font by
// its Pango description, which no longer tells the family asked for.
struct LogFontRequest {
    int pointSize;
    wxFontFamily family;
    wxFontStyle style;
    wxFontWeight weight;
    bool underlined;
    const wchar_t* faceName;
    wxFontEncoding encoding;
};

class tarnflashconfigDlg : public wxDialog, public tarnConfig {
public:
    enum {
        ID_WXBTNSCAN = 1002,
        ID_WXEDITLOG = 1003,
        ID_WXGAUGEPROGRESS = 1004,
        ID_WXCOMBOSELECTDEV = 1005,
        ID_WXBTNLOADFILE = 1006,
        ID_WXBTNDOWNLOADCONFIG = 1007,
    };

    static const LogFontRequest logFont;
    static const wchar_t bannerTitle[];
    static const wchar_t bannerWebAddress[];

    tarnflashconfigDlg(wxWindow* parent, wxWindowID id = 1,
                       const wxString& title = wxT("Tarn Flash Config Tool"),
                       const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                       long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxMINIMIZE_BOX |
                                    wxDIALOG_NO_PARENT);
    ~tarnflashconfigDlg() override;

    // The engine's reporting hooks, shown on the controls.
    void addLog(wxString line) override;
    void clearLog() override;
    void addDeviceToList(wxString entry) override;
    void updateStatus(unsigned int done) override;
    void setMaxStatusValue(unsigned int total) override;
    void refreshUI() override;

    // True from the start of a programming run until its last step.
    bool programmingRunActive() const { return runActive; }

protected:
    // Shows WxFileDlgOpen; on OK gives the chosen file's full path and its name without the folder.
    // Tests answer it in place of GTK's chooser, which selects a file only once it has read the
    // file's folder in the background.
    virtual bool pickImageFile(wxString& path, wxString& name);

private:
    // Disables the commands for the length of one programming run and enables them again on every
    // way out of it.
    class RunGuard {
    public:
        explicit RunGuard(tarnflashconfigDlg& dialog);
        ~RunGuard();
        RunGuard(const RunGuard&) = delete;
        RunGuard& operator=(const RunGuard&) = delete;

    private:
        tarnflashconfigDlg& dialog;
    };

    void CreateGUIControls();
    void OnClose(wxCloseEvent& event);
    void tarnflashconfigDlgInitDialog(wxInitDialogEvent& event);
    void WxBtnScanClick(wxCommandEvent& event);
    void WxBtnLoadFileClick(wxCommandEvent& event);
    void WxBtnDownloadConfigClick(wxCommandEvent& event);

    void enableCommands(bool enable);
    void rescanSelecting(int position);

    wxFileDialog* WxFileDlgOpen = nullptr;
    wxButton* WxBtnDownloadConfig = nullptr;
    wxButton* WxBtnLoadFile = nullptr;
    wxComboBox* WxComboSelectDev = nullptr;
    wxGauge* WxGaugeProgress = nullptr;
    wxTextCtrl* wxEditLog = nullptr;
    wxButton* WxBtnScan = nullptr;
    wxString selectedFilePath;

    bool runActive = false;
    bool closeRequested = false;

    DECLARE_EVENT_TABLE()
};

#endif
