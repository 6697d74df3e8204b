// The dialog under test, a fixture that shows it on the simulated bus and drives it the way the
// toolkit would (button events, the modal file dialog through wx's own test hook), and readers
// for what the simulator saw.
#ifndef TARNFLASH_TESTS_GUI_DIALOG_FIXTURE_H
#define TARNFLASH_TESTS_GUI_DIALOG_FIXTURE_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/weakref.h>

#include "TarnflashconfigDlg.h"
#include "sim_readers.h"
#include "tarnsim.h"

#include "test_bytes.h"
using Lines = std::vector<std::string>;

// The dialog with an answer for the file dialog, and two probes: one sees every log line, the
// other runs on every refreshUI before the dialog's own processing of events.
class ProbedDialog : public tarnflashconfigDlg {
public:
    ProbedDialog() : tarnflashconfigDlg(nullptr) {}

    std::function<bool(wxString& path, wxString& name)> answerFileDialog;  // unset: the real one
    std::function<void(const wxString&)> onLog;
    std::function<void(unsigned int)> onRefresh;  // gets the number of refreshUI calls so far

    void addLog(wxString line) override;
    void refreshUI() override;

protected:
    bool pickImageFile(wxString& path, wxString& name) override;

private:
    unsigned int refreshCount = 0;
};

class DialogTest : public testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Creates the dialog without showing it: its start-up has not run.
    ProbedDialog& createDialog();
    // Creates the dialog and shows it, which runs its start-up (banner, library, first scan).
    ProbedDialog& showDialog();
    ProbedDialog& dialog() { return *dlg; }
    bool dialogAlive() const { return weak.get() != nullptr; }
    // Lets the toolkit deliver posted events and delete windows whose destruction is pending.
    static void settle();

    template <class T>
    T* control(int id) {
        return dynamic_cast<T*>(dlg->FindWindow(id));
    }
    wxComboBox* deviceList() { return control<wxComboBox>(tarnflashconfigDlg::ID_WXCOMBOSELECTDEV); }
    wxGauge* progressBar() { return control<wxGauge>(tarnflashconfigDlg::ID_WXGAUGEPROGRESS); }
    // The log's text split into lines, without the empty piece after the last line end.
    Lines logLines();
    // The lines added since the last call of markLog.
    Lines newLogLines();
    void markLog() { logMark = logLines().size(); }

    // A button press as the toolkit delivers it.
    void click(int id);
    // "Load Binary File" with this file picked.
    void loadThroughDialog(const std::string& path);
    // "Load Binary File" with the real file dialog, cancelled through wx's modal-dialog test hook.
    void cancelFileDialog();

    // Files in the test's own working directory, which also receives Out.bin.
    std::string writeFile(const std::string& name, const Bytes& content);
    std::string pathOf(const std::string& name) const { return workDir + "/" + name; }

    static const std::vector<std::string> banner;

private:
    ProbedDialog* dlg = nullptr;
    wxWeakRef<wxDialog> weak;
    std::string workDir;
    std::string previousDir;
    std::size_t logMark = 0;
};

// Flash commands of this opcode that the chip carried out.
std::size_t countOps(int board, unsigned char opcode);
// True when every item of wanted appears in lines in this order (others may lie between).
bool inOrder(const Lines& lines, const Lines& wanted);
bool contains(const Lines& lines, const std::string& line);

// Entry text of the board whose interface A has this D2XX index.
std::string boardEntry(unsigned int ftIndex);

#endif
