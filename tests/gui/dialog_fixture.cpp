/*
 * Drives one dialog at a time against the simulated bus: showDialog creates it, click runs a
 * button's handler to its end before returning, and the tests then read the log control and the
 * simulator's records. Hooks in the dialog's overridden methods let a test act in the middle of a
 * run. A test that shows several dialogs must destroy and settle the earlier one first, because
 * dlg and weak follow the newest.
 */
#include "dialog_fixture.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>

#include <wx/app.h>
#include <wx/testing.h>

void ProbedDialog::addLog(wxString line) {
    // The base call comes first, so a hook finds the line already in the log control; the caller
    // waits for the hook, which lets a test inject a fault between two steps.
    tarnflashconfigDlg::addLog(line);
    if (onLog) onLog(line);
}

bool ProbedDialog::pickImageFile(wxString& path, wxString& name) {
    return answerFileDialog ? answerFileDialog(path, name)
                            : tarnflashconfigDlg::pickImageFile(path, name);
}

void ProbedDialog::refreshUI() {
    ++refreshCount;
    if (onRefresh) onRefresh(refreshCount);
    tarnflashconfigDlg::refreshUI();
}

const std::vector<std::string> DialogTest::banner = {"TARN CONFIGURATION TOOL",
                                                     "www.example.com", " "};

void DialogTest::SetUp() {
    tsim_reset();
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    previousDir = cwd;
    // mkdtemp writes the chosen name over the X's, so the pattern must be a writable array.
    char pattern[] = "/tmp/tarnflash-gui-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    workDir = pattern;
    ASSERT_EQ(chdir(workDir.c_str()), 0);
}

void DialogTest::TearDown() {
    if (dialogAlive()) dlg->Destroy();
    settle();
    EXPECT_FALSE(dialogAlive());
    // Leaves the directory before removing it; an empty name means SetUp stopped before that step.
    if (!previousDir.empty()) {
        EXPECT_EQ(chdir(previousDir.c_str()), 0);
    }
    if (!workDir.empty()) {
        EXPECT_EQ(std::system(("rm -rf '" + workDir + "'").c_str()), 0);
    }
}

ProbedDialog& DialogTest::createDialog() {
    dlg = new ProbedDialog();
    weak = dlg;
    // Simulated nanoseconds become milliseconds, so the dialog's clock moves with the simulator
    // and not with real time.
    dlg->setClock([] { return tsim_time_ns() / 1000000; });
    return *dlg;
}

ProbedDialog& DialogTest::showDialog() {
    createDialog().Show(true);
    return *dlg;
}

void DialogTest::settle() {
    wxTheApp->ProcessPendingEvents();
    wxTheApp->ProcessIdle();
}

Lines DialogTest::logLines() {
    const std::string text =
        control<wxTextCtrl>(tarnflashconfigDlg::ID_WXEDITLOG)->GetValue().utf8_string();
    Lines lines;
    std::string::size_type start = 0;
    for (std::string::size_type end; (end = text.find('\n', start)) != std::string::npos;
         start = end + 1)
        lines.push_back(text.substr(start, end - start));
    // Keeps a last piece that has no line end: "a\n\nb" gives a, an empty line and b.
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

Lines DialogTest::newLogLines() {
    const Lines all = logLines();
    // A log cleared since markLog can be shorter than the mark; the minimum then yields no lines
    // instead of a start past the end.
    return Lines(all.begin() + static_cast<std::ptrdiff_t>(std::min(logMark, all.size())),
                 all.end());
}

void DialogTest::click(int id) {
    wxButton* button = control<wxButton>(id);
    ASSERT_NE(button, nullptr);
    wxCommandEvent event(wxEVT_BUTTON, id);
    event.SetEventObject(button);
    button->Command(event);
}

void DialogTest::loadThroughDialog(const std::string& path) {
    const wxString chosen = wxString::FromUTF8(path);
    dlg->answerFileDialog = [chosen](wxString& fullPath, wxString& name) {
        fullPath = chosen;
        name = chosen.AfterLast('/');
        return true;
    };
    click(tarnflashconfigDlg::ID_WXBTNLOADFILE);
    dlg->answerFileDialog = nullptr;
}

void DialogTest::cancelFileDialog() {
    wxTEST_DIALOG(click(tarnflashconfigDlg::ID_WXBTNLOADFILE),
                  wxExpectModal<wxFileDialog>(wxString(), wxID_CANCEL));
}

std::string DialogTest::writeFile(const std::string& name, const Bytes& content) {
    const std::string path = pathOf(name);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()),
              static_cast<std::streamsize>(content.size()));
    return path;
}

std::size_t countOps(int board, unsigned char opcode) {
    std::size_t count = 0;
    for (const tsim_flash_op& op : flashOps(board))
        if (op.opcode == opcode && op.accepted) ++count;
    return count;
}

bool inOrder(const Lines& lines, const Lines& wanted) {
    auto next = lines.begin();
    for (const std::string& item : wanted) {
        next = std::find(next, lines.end(), item);
        if (next == lines.end()) return false;
        ++next;
    }
    return true;
}

bool contains(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string boardEntry(unsigned int ftIndex) {
    char index[16];
    // The index is printed in hexadecimal: 10 gives "a".
    std::snprintf(index, sizeof index, "%x", ftIndex);
    return std::string("Tarn Artix 7 FPGA Module A ") + index;
}
