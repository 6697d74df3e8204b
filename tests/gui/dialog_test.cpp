// The window in-process on a virtual display, against the simulated boards.
#include <wx/app.h>
#include <wx/testing.h>

#include "TarnflashconfigApp.h"
#include "dialog_fixture.h"

namespace {

using Dlg = tarnflashconfigDlg;

constexpr unsigned char opSectorErase = 0xD8;
constexpr unsigned char opPageProgram = 0x02;
constexpr unsigned char opReadData = 0x03;
constexpr unsigned char progBBit = 0x80;

// PROG_B counts as released when its pin is driven as an output and is low; a pin left as an input
// does not pass.
bool progBReleased(int board) {
    const tsim_gpio_event last = lastGpio(board);
    return (last.direction & progBBit) != 0 && (last.value & progBBit) == 0;
}

// The index in the trace of the last call of this function, or -1.
long lastCallOf(const char* function) {
    const std::vector<SimCall> calls = traceCalls();
    // The test comes before the decrement, so the unsigned index reaches 0 and stops without
    // wrapping, also for an empty trace.
    for (std::size_t i = calls.size(); i-- > 0;)
        if (calls[i].function == function) return static_cast<long>(i);
    // A missing call sorts before any found one, so a check that FT_Close comes after FT_Write
    // fails when the close never happened.
    return -1;
}

// ---- Construction and layout -------------------------------------------------------------------

struct ControlLayout {
    int id;
    const char* name;
    wxClassInfo* kind;
    wxPoint position;
    wxSize size;
    const char* text;  // a button's label; empty for the others
    // Bits that must be set; others are not looked at, and 0 asks for nothing.
    long style;
};

// Records what "Load Binary File" shows and cancels it.
struct FileDialogSeen : wxExpectModal<wxFileDialog> {
    FileDialogSeen() : wxExpectModal<wxFileDialog>(wxString(), wxID_CANCEL) {}
    // OnInvoked is const in wx's expectation class, so what it records has to be mutable.
    mutable wxString message, wildcard;
    mutable long style = 0;

protected:
    int OnInvoked(wxFileDialog* dlg) const override {
        message = dlg->GetMessage();
        wildcard = dlg->GetWildcard();
        style = dlg->GetWindowStyleFlag();
        return wxID_CANCEL;
    }
};

// The dialog is created but not shown, so the list, the log and the bar are still as construction
// left them. The layouts table stands in creation order and the later checks index controls by it:
// 2 is the list, 3 the bar and 4 the log. A control added to the dialog needs its row at the same
// place, and these indexes moved.
TEST_F(DialogTest, ControlsHaveTheirIdsNamesPlacesSizesStylesAndCreationOrder) {
    ProbedDialog& dlg = createDialog();
    const ControlLayout layouts[] = {
        {1007, "WxBtnDownloadConfig", wxCLASSINFO(wxButton), {225, 208}, {196, 29}, "Program Flash", 0},
        {1006, "WxBtnLoadFile", wxCLASSINFO(wxButton), {10, 208}, {197, 29}, "Load Binary File", 0},
        {1005, "WxComboSelectDev", wxCLASSINFO(wxComboBox), {225, 168}, {196, 23}, "", wxCB_READONLY},
        {1004, "WxGaugeProgress", wxCLASSINFO(wxGauge), {12, 129}, {409, 26}, "", wxGA_HORIZONTAL},
        {1003, "wxEditLog", wxCLASSINFO(wxTextCtrl), {12, 8}, {409, 115}, "", wxTE_READONLY | wxTE_MULTILINE},
        {1002, "WxBtnScan", wxCLASSINFO(wxButton), {12, 167}, {196, 29}, "Scan For Devices", 0},
    };

    std::vector<wxWindow*> controls;
    for (wxWindow* child : dlg.GetChildren())
        if (!child->IsTopLevel()) controls.push_back(child);
    ASSERT_EQ(controls.size(), std::size(layouts));
    for (std::size_t i = 0; i < controls.size(); ++i) {
        const ControlLayout& expected = layouts[i];
        wxWindow* control = controls[i];  // creation order, which is also the tab order
        SCOPED_TRACE(expected.name);
        EXPECT_EQ(control->GetId(), expected.id);
        EXPECT_EQ(control->GetName(), expected.name);
        EXPECT_TRUE(control->IsKindOf(expected.kind));
        EXPECT_EQ(control->GetPosition(), expected.position);
        EXPECT_EQ(control->GetSize(), expected.size);
        EXPECT_EQ(control->GetWindowStyleFlag() & expected.style, expected.style);
        if (expected.kind == wxCLASSINFO(wxButton)) {
            EXPECT_EQ(control->GetLabel(), expected.text);
        }
        EXPECT_TRUE(control->IsEnabled());
    }
    EXPECT_FALSE(controls[4]->HasFlag(wxTE_RICH));

    auto* list = dynamic_cast<wxComboBox*>(controls[2]);
    EXPECT_EQ(list->GetCount(), 0u);
    EXPECT_EQ(list->GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(list->GetValue(), "");  // "Select Device" is no entry, so nothing shows
    auto* gauge = dynamic_cast<wxGauge*>(controls[3]);
    EXPECT_EQ(gauge->GetRange(), 100);
    EXPECT_EQ(gauge->GetValue(), 0);
    EXPECT_EQ(dynamic_cast<wxTextCtrl*>(controls[4])->GetValue(), "");

    EXPECT_EQ(dlg.GetId(), 1);
    EXPECT_EQ(dlg.GetTitle(), "TARN Flash Config Tool V1");
    EXPECT_EQ(dlg.GetName(), "dialog");
    // wxDialog adds wxTAB_TRAVERSAL by itself, so that bit is masked out; the rest of the style
    // must match exactly.
    EXPECT_EQ(dlg.GetWindowStyleFlag() & ~long(wxTAB_TRAVERSAL), 0x20001C20L);
    EXPECT_FALSE(dlg.HasFlag(wxRESIZE_BORDER) || dlg.HasFlag(wxMAXIMIZE_BOX));
    EXPECT_EQ(dlg.GetSize(), wxSize(442, 286));
    EXPECT_FALSE(dlg.GetIcon().IsOk());

    FileDialogSeen seen;
    wxTEST_DIALOG(click(Dlg::ID_WXBTNLOADFILE), seen);
    EXPECT_EQ(seen.message, "Please select a file");
    EXPECT_EQ(seen.wildcard, "Binary Files (*.bin)|*.bin|All Files (*.*)|*.*");
    EXPECT_TRUE(seen.style & wxFD_OPEN);
    // Without wxFD_FILE_MUST_EXIST the dialog can return a name that does not exist, so the load
    // has to cope with a missing file, which a later test covers.
    EXPECT_FALSE(seen.style & (wxFD_FILE_MUST_EXIST | wxFD_MULTIPLE));
}

// GTK reports a font by its Pango description, which keeps face, size, weight and style but not
// the family asked for, and Tahoma is not on a stock Debian: so the request is checked as made,
// and the control's font against a font made from it.
TEST_F(DialogTest, LogAsksForBoldNinePointSwissTahomaAndOnlyTheLogDoes) {
    const LogFontRequest& asked = Dlg::logFont;
    EXPECT_EQ(asked.pointSize, 9);
    EXPECT_EQ(asked.family, wxFONTFAMILY_SWISS);
    EXPECT_EQ(asked.style, wxFONTSTYLE_NORMAL);
    EXPECT_EQ(asked.weight, wxFONTWEIGHT_BOLD);
    EXPECT_FALSE(asked.underlined);
    EXPECT_EQ(wxString(asked.faceName), "Tahoma");
    EXPECT_EQ(asked.encoding, wxFONTENCODING_DEFAULT);

    showDialog();
    const wxFont logFont = control<wxTextCtrl>(Dlg::ID_WXEDITLOG)->GetFont();
    EXPECT_EQ(logFont, wxFont(9, wxFONTFAMILY_SWISS, wxFONTSTYLE_NORMAL, wxFONTWEIGHT_BOLD, false,
                              "Tahoma"));
    EXPECT_EQ(logFont.GetFaceName(), "Tahoma");
    EXPECT_EQ(logFont.GetPointSize(), 9);
    EXPECT_EQ(logFont.GetWeight(), wxFONTWEIGHT_BOLD);
    EXPECT_EQ(logFont.GetStyle(), wxFONTSTYLE_NORMAL);
    EXPECT_FALSE(logFont.GetUnderlined());

    // The log's font must not spread to its siblings, as it could if it were set on the dialog: wx
    // children can take over a font set on their parent.
    for (int id : {Dlg::ID_WXBTNDOWNLOADCONFIG, Dlg::ID_WXBTNLOADFILE, Dlg::ID_WXBTNSCAN,
                   Dlg::ID_WXCOMBOSELECTDEV}) {
        const wxFont font = dialog().FindWindow(id)->GetFont();
        EXPECT_NE(font.GetFaceName(), "Tahoma") << id;
        EXPECT_NE(font.GetWeight(), wxFONTWEIGHT_BOLD) << id;
    }
}

// ---- Reporting hooks ---------------------------------------------------------------------------

TEST_F(DialogTest, HooksShowOnTheControls) {
    ProbedDialog& dlg = showDialog();
    markLog();
    dlg.addLog("");
    dlg.addLog("No device found\n");
    dlg.addLog("last");
    // addLog ends the line itself, so text that brings its own line end leaves an empty line after
    // it: the control gets "\nNo device found\n\nlast\n".
    EXPECT_EQ(newLogLines(), (Lines{"", "No device found", "", "last"}));

    dlg.addDeviceToList("first entry");
    EXPECT_EQ(deviceList()->GetCount(), 1u);
    EXPECT_EQ(deviceList()->GetSelection(), wxNOT_FOUND);

    dlg.setMaxStatusValue(1000);
    dlg.updateStatus(500);
    EXPECT_EQ(progressBar()->GetRange(), 1000);
    EXPECT_EQ(progressBar()->GetValue(), 500);
    dlg.setMaxStatusValue(2000);
    // A new range must leave the value alone: 500 of 1000 becomes 500 of 2000, not a rescaled or
    // zeroed bar.
    EXPECT_EQ(progressBar()->GetValue(), 500);

    dlg.clearLog();
    EXPECT_TRUE(logLines().empty());
}

// ---- Start-up and scan -------------------------------------------------------------------------

struct StartUpCase {
    const char* name;
    // Prepares the bus after the reset and before the dialog is shown, because the first scan runs
    // inside Show.
    std::function<void()> plugIn;
    Lines entries;
    Lines linesAfterBanner;
};

// Each case has a fresh bus and a fresh dialog. The log is compared whole with the banner plus the
// case's own lines, so a start-up that logged anything extra, such as a line for a board it found,
// would fail.
TEST_F(DialogTest, StartUpLogsTheBannerScansAndSelectsTheFirstBoard) {
    const StartUpCase cases[] = {
        {"no board", [] {}, {}, {}},
        {"one board", [] { tsim_add_tarn_board("T1"); }, {boardEntry(0)}, {}},
        {"two boards",
         [] {
             // A board takes two D2XX indexes, so T1 holds 0 and 1 and the interface A of T2 has
             // index 2.
             tsim_add_tarn_board("T1");
             tsim_add_tarn_board("T2");
         },
         {boardEntry(0), boardEntry(2)},
         {}},
        {"another FTDI device first",
         [] {
             // The other converter takes index 0 alone and must not be listed, so the board moves
             // to index 1 and is still the first entry of the list.
             tsim_board_config other{};
             other.bridge = TSIM_FT232R;
             other.product = "USB Serial Converter";
             other.cs_pin = -1;
             tsim_add_board(&other);
             tsim_add_tarn_board("T1");
         },
         {boardEntry(1)},
         {}},
        {"failing scan",
         [] {
             tsim_add_tarn_board("T1");
             // Start-up adds "Initialization failed" to the scan's own line; a failing scan
             // started by the button logs just the first of the two.
             tsim_fail_call("FT_CreateDeviceInfoList", 1, FT_IO_ERROR);
         },
         {},
         {"FT_CreateDeviceInfoList failed...", "Initialization failed"}},
    };
    for (const StartUpCase& c : cases) {
        SCOPED_TRACE(c.name);
        tsim_reset();
        c.plugIn();
        showDialog();

        Lines expected = banner;
        expected.insert(expected.end(), c.linesAfterBanner.begin(), c.linesAfterBanner.end());
        EXPECT_EQ(logLines(), expected);
        Lines entries;
        for (unsigned int i = 0; i < deviceList()->GetCount(); ++i)
            entries.push_back(deviceList()->GetString(i).utf8_string());
        EXPECT_EQ(entries, c.entries);
        const bool anyBoard = !c.entries.empty();
        EXPECT_EQ(deviceList()->GetSelection(), anyBoard ? 0 : wxNOT_FOUND);
        EXPECT_EQ(deviceList()->GetValue().utf8_string(), anyBoard ? c.entries[0] : "");
        // The window has to be gone before the next case resets the bus and showDialog replaces
        // the fixture's pointer; TearDown destroys no more than the last one.
        dialog().Destroy();
        settle();
    }
}

TEST_F(DialogTest, OnInitShowsTheDialogModelessWithTheStartUpDoneBeforeItAppears) {
    tsim_add_tarn_board("T1");
    // OnInit creates its own dialog, so the fixture's pointer stays null: click and the control
    // readers cannot be used here, and the controls are found through the window itself.
    tarnflashconfigDlgApp& app = wxGetApp();
    ASSERT_TRUE(app.OnInit());

    auto* shown = dynamic_cast<tarnflashconfigDlg*>(app.GetTopWindow());
    ASSERT_NE(shown, nullptr);
    // The weak reference turns null when the window is deleted, which lets the end of the test
    // tell a deleted window from a hidden one.
    wxWeakRef<wxDialog> alive(shown);
    EXPECT_TRUE(shown->IsShown());
    EXPECT_FALSE(shown->IsModal());
    EXPECT_EQ(shown->GetTitle(), "TARN Flash Config Tool V1");
    EXPECT_EQ(shown->GetWindowStyleFlag() & ~long(wxTAB_TRAVERSAL), 0x20001C20L);
    // No event was processed since Show: the banner and the scan ran inside it.
    const wxString log = dynamic_cast<wxTextCtrl*>(shown->FindWindow(Dlg::ID_WXEDITLOG))->GetValue();
    EXPECT_EQ(log, "TARN CONFIGURATION TOOL\nwww.example.com\n \n");
    EXPECT_EQ(dynamic_cast<wxComboBox*>(shown->FindWindow(Dlg::ID_WXCOMBOSELECTDEV))->GetSelection(), 0);

    EXPECT_TRUE(shown->Close());  // no run: closes at once, without a question
    settle();
    EXPECT_EQ(alive.get(), nullptr);
    EXPECT_EQ(app.OnExit(), 0);
}

TEST_F(DialogTest, ScanListsTheBoardsAttachedNowAndSelectsTheFirst) {
    tsim_add_tarn_board("T1");
    const int second = tsim_add_tarn_board("T2");
    showDialog();
    // Moves the selection off the first entry, so the 0 expected after the scan shows that the
    // scan set it.
    deviceList()->SetSelection(1);
    tsim_add_tarn_board("T3");
    markLog();

    click(Dlg::ID_WXBTNSCAN);
    ASSERT_EQ(deviceList()->GetCount(), 3u);
    // T3 is the third board, and with two indexes to a board its interface A has index 2 x 2 = 4.
    EXPECT_EQ(deviceList()->GetString(2), boardEntry(4));
    EXPECT_EQ(deviceList()->GetSelection(), 0);
    EXPECT_EQ(dialog().boardCount(), 3u);

    tsim_unplug(0);
    tsim_unplug(second);
    tsim_unplug(2);
    click(Dlg::ID_WXBTNSCAN);
    EXPECT_EQ(deviceList()->GetCount(), 0u);
    EXPECT_EQ(deviceList()->GetSelection(), wxNOT_FOUND);
    EXPECT_EQ(deviceList()->GetValue(), "");

    tsim_fail_call("FT_CreateDeviceInfoList", 1, FT_IO_ERROR);
    click(Dlg::ID_WXBTNSCAN);
    // The mark was set before the first click, so this also shows that the two scans before the
    // failing one logged nothing.
    EXPECT_EQ(newLogLines(), Lines{"FT_CreateDeviceInfoList failed..."});  // no line of its own
}

// ---- Load Binary File --------------------------------------------------------------------------

TEST_F(DialogTest, LoadLogsTheFileNameAndLoadsTheWholeFile) {
    showDialog();
    // The earlier image makes a failed load visible: its 5000 bytes must be gone afterwards, so a
    // length of 0 cannot come from never having loaded anything.
    const Bytes earlier = randomBytes(5000, 1);
    loadThroughDialog(writeFile("earlier.bin", earlier));
    ASSERT_EQ(dialog().imageSize(), 5000u);

    struct Case {
        const char* name;
        const char* file;
        Bytes content;
        bool removedOnceChosen;  // the file vanishes between the choice and the read
        Lines lines;
        unsigned int length;
    };
    const Bytes top = randomBytes(1000, 2);
    const Case cases[] = {
        {"good file", "top.bin", top, false, {"File selected \"top.bin\""}, 1000},
        {"empty file", "empty.bin", {}, false,
         {"File selected \"empty.bin\"", "Failed to read the selected file..."}, 0},
        // A load that fails leaves no image: the log names the file that failed.
        {"missing file", "gone.bin", {1, 2, 3}, true,
         {"File selected \"gone.bin\"", "Unable to open the selected file..."}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        loadThroughDialog(pathOf("earlier.bin"));  // back to the earlier image
        const std::string path = writeFile(c.file, c.content);
        dialog().onLog = [&](const wxString& line) {
            // The name is logged before the file is opened, and the hook runs inside addLog, so
            // removing the file here puts the loss exactly between the two.
            if (c.removedOnceChosen && line.StartsWith("File selected")) std::remove(path.c_str());
        };
        markLog();
        loadThroughDialog(path);
        dialog().onLog = nullptr;
        EXPECT_EQ(newLogLines(), c.lines);
        EXPECT_EQ(dialog().imageSize(), c.length);
        // The length bounds the comparison: for the missing file it is 0 although content has
        // three bytes, and the buffer is then not read.
        EXPECT_TRUE(std::equal(c.content.begin(), c.content.begin() + c.length, dialog().imageBytes()));
    }
}

TEST_F(DialogTest, CancelledFileDialogChangesNothing) {
    showDialog();
    const Bytes image = randomBytes(3000, 3);
    loadThroughDialog(writeFile("kept.bin", image));
    markLog();
    // The image loaded before is what is at risk: a cancel must not clear it as a failed load
    // does, and must not log a file name.
    cancelFileDialog();
    EXPECT_TRUE(newLogLines().empty());
    EXPECT_EQ(dialog().imageSize(), 3000u);
    EXPECT_TRUE(std::equal(image.begin(), image.end(), dialog().imageBytes()));
}

// ---- Program Flash: refusals -------------------------------------------------------------------

TEST_F(DialogTest, ProgramWithAnEmptyListLogsNoDeviceFoundAndTouchesNoDevice) {
    showDialog();
    // An image is loaded so that the empty list is the one reason left to refuse.
    loadThroughDialog(writeFile("top.bin", randomBytes(1000, 4)));
    markLog();
    click(Dlg::ID_WXBTNDOWNLOADCONFIG);
    // The message carries its own line end, hence the empty second line.
    EXPECT_EQ(newLogLines(), (Lines{"No device found", ""}));
    EXPECT_EQ(countCalls("FT_Open"), 0u);
}

// Puts the list out of step with the boards found: the last scan found none, yet the control gets
// an entry and it is selected. Position 0 then has no board behind it, and the run must notice
// that before it uses the position to look one up.
TEST_F(DialogTest, ProgramRefusesAnEntryThatIsNoBoardOfTheLastScan) {
    tsim_add_tarn_board("T1");
    ProbedDialog& dlg = showDialog();
    loadThroughDialog(writeFile("top.bin", randomBytes(1000, 11)));
    click(Dlg::ID_WXBTNSCAN);
    tsim_unplug(0);
    click(Dlg::ID_WXBTNSCAN);  // no board now
    dlg.addDeviceToList("stale entry");
    deviceList()->SetSelection(0);
    const std::size_t opensBefore = countCalls("FT_Open");
    markLog();
    click(Dlg::ID_WXBTNDOWNLOADCONFIG);
    EXPECT_EQ(newLogLines(), Lines{"No board selected, please scan for devices again..."});
    EXPECT_EQ(countCalls("FT_Open"), opensBefore);
}

TEST_F(DialogTest, ProgramRefusesAMissingOrOversizedImageBeforeOpeningTheBoard) {
    struct Case {
        const char* name;
        // A size of 0 or more is made with truncate and loaded; -2 loads a good file and then a
        // missing one.
        long fileSize;  // -1: no image loaded
        const char* line;
    };
    const Case cases[] = {
        {"no image", -1, "No binary file loaded, nothing programmed..."},
        {"16 MiB and one byte", 0x1000001, "Image larger than the 16 MiB flash, nothing programmed..."},
        // A good image, then a file that cannot be opened: the good one is not programmed.
        {"the last load failed", -2, "No binary file loaded, nothing programmed..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tsim_reset();
        const int board = tsim_add_tarn_board("T1");
        showDialog();
        if (c.fileSize >= 0) {
            const std::string path = writeFile("big.bin", {});
            // truncate lengthens the empty file to 0x1000001 = 16777217 bytes, one more than 16 x
            // 1024 x 1024, without writing that content out.
            ASSERT_EQ(truncate(path.c_str(), c.fileSize), 0);
            loadThroughDialog(path);
            // The load takes the whole oversized file; the limit is applied when programming is
            // asked for.
            ASSERT_EQ(dialog().imageSize(), static_cast<unsigned int>(c.fileSize));
        } else if (c.fileSize == -2) {
            loadThroughDialog(writeFile("good.bin", randomBytes(1000, 12)));
            loadThroughDialog(pathOf("missing.bin"));
        }
        markLog();
        click(Dlg::ID_WXBTNDOWNLOADCONFIG);
        EXPECT_EQ(newLogLines(), Lines{c.line});
        EXPECT_EQ(countCalls("FT_Open"), 0u);
        EXPECT_TRUE(flashOps(board).empty());
        EXPECT_EQ(deviceList()->GetSelection(), 0);
        dialog().Destroy();
        settle();
    }
}

// ---- Program Flash: runs -----------------------------------------------------------------------

TEST_F(DialogTest, ProgramRunsTheFixedSequenceOnOneBoardAndAgainWithoutReloading) {
    const int board = tsim_add_tarn_board("T1");
    showDialog();
    const Bytes image = randomBytes(70000, 5);
    loadThroughDialog(writeFile("top.bin", image));

    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        // Programming NOR flash turns ones into zeros but not back, so on a chip full of 0x00 the
        // image can appear only after an erase. The fill also wipes the first run's result, so the
        // second run cannot pass on it.
        tsim_flash_fill(board, 0x00);  // whatever was there, the run must erase it
        // Empties the call trace so that the positions compared below come from this run. The
        // flash's own record is not emptied by it: flashOps after the loop still holds both runs.
        tsim_trace_clear();
        markLog();
        click(Dlg::ID_WXBTNDOWNLOADCONFIG);

        const Lines lines = newLogLines();
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), boardEntry(0));
        EXPECT_TRUE(inOrder(lines, {"Programming flash...", "Verifying image...",
                                    "Programming completed..."}));
        for (const std::string& line : lines)
            EXPECT_TRUE(line.find("failed") == std::string::npos &&
                        line.find("Error") == std::string::npos)
                << line;

        EXPECT_EQ(flashContents(board, 0, image.size()), image);
        // Out.bin receives the bytes read back, so it must have the image's exact length, with no
        // padding to a page or sector.
        EXPECT_EQ(readFile(pathOf("Out.bin")), image);
        EXPECT_TRUE(progBReleased(board));
        // Both are positions in the trace: the close has to come after the last write, so nothing
        // is sent on a closed handle.
        EXPECT_GT(lastCallOf("FT_Close"), lastCallOf("FT_Write"));
        EXPECT_EQ(deviceList()->GetCount(), 1u);
        EXPECT_EQ(deviceList()->GetSelection(), 0);
        // The bar counts bytes of the image: the range of 100 it has at construction gives way to
        // the image's length.
        EXPECT_EQ(progressBar()->GetRange(), 70000);
        EXPECT_EQ(progressBar()->GetValue(), 70000);
        EXPECT_FALSE(dialog().programmingRunActive());
    }

    // Erase, then program, then one read, all with PROG_B held asserted.
    const std::vector<tsim_flash_op> ops = flashOps(board);
    std::string phases;
    for (const tsim_flash_op& op : ops) {
        EXPECT_EQ(op.prog_b, 1);
        const char phase = op.opcode == opSectorErase ? 'E'
                           : op.opcode == opPageProgram ? 'P'
                           : op.opcode == opReadData    ? 'R'
                                                        : 0;
        // Repeats of one phase collapse into one letter and other opcodes are skipped, so two runs
        // give "EPREPR". An erase between two page programs would show as extra letters.
        if (phase != 0 && (phases.empty() || phases.back() != phase)) phases += phase;
    }
    EXPECT_EQ(phases, "EPREPR");
    EXPECT_EQ(countOps(board, opSectorErase), 2u * 2);
    EXPECT_EQ(countOps(board, opPageProgram), 2u * 274);
}

TEST_F(DialogTest, ProgramWritesTheBoardOfTheSelectedEntry) {
    const int first = tsim_add_tarn_board("T1");
    const int second = tsim_add_tarn_board("T2");
    showDialog();
    const Bytes image = randomBytes(2000, 6);
    loadThroughDialog(writeFile("top.bin", image));
    // The second entry stands for D2XX index 2. A run that took the list position for the device
    // index would open index 1, which belongs to T1.
    deviceList()->SetSelection(1);
    markLog();

    click(Dlg::ID_WXBTNDOWNLOADCONFIG);
    const Lines lines = newLogLines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), boardEntry(2));
    EXPECT_TRUE(contains(lines, "Programming completed..."));
    EXPECT_EQ(flashContents(second, 0, image.size()), image);
    EXPECT_TRUE(flashOps(first).empty());
    EXPECT_EQ(deviceList()->GetCount(), 2u);
    // The scan at the end of the run lists the boards afresh, and a scan by itself selects the
    // first; the selection made before the run has to come back.
    EXPECT_EQ(deviceList()->GetSelection(), 1);
}

// Runs a fault injection once the programming phase has begun.
void whenProgrammingStarts(ProbedDialog& dlg, std::function<void()> inject) {
    dlg.onLog = [inject](const wxString& line) {
        if (line == "Programming flash...") inject();
    };
}

TEST_F(DialogTest, BoardUnpluggedDuringARunEndsTheRunAndTheRescanSelectsWhatIsLeft) {
    struct Case {
        const char* name;
        int boards;
        int selected;
        unsigned int entriesLeft;
        // A board that vanished cannot be selected again: with one left the first entry is
        // selected, with none there is no selection.
        int selectionAfter;
    };
    const Case cases[] = {
        {"second of two unplugged", 2, 1, 1, 0},
        {"only board unplugged", 1, 0, 0, wxNOT_FOUND},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tsim_reset();
        for (int i = 0; i < c.boards; ++i) tsim_add_tarn_board(i == 0 ? "T1" : "T2");
        ProbedDialog& dlg = showDialog();
        loadThroughDialog(writeFile("top.bin", randomBytes(20000, 7)));
        deviceList()->SetSelection(c.selected);
        // The list position also serves as the simulator's board number here, because the boards
        // are added in order to a fresh bus and are the only devices on it.
        whenProgrammingStarts(dlg, [&c] { tsim_unplug_after(c.selected, 100); });
        markLog();

        click(Dlg::ID_WXBTNDOWNLOADCONFIG);
        const Lines lines = newLogLines();
        EXPECT_TRUE(inOrder(lines, {"Programming flash...", "pageProgram failed..."}))
            << ::testing::PrintToString(lines);
        EXPECT_FALSE(contains(lines, "Programming completed..."));
        EXPECT_EQ(deviceList()->GetCount(), c.entriesLeft);
        EXPECT_EQ(deviceList()->GetSelection(), c.selectionAfter);
        EXPECT_FALSE(dlg.programmingRunActive());
        // A run that ends in failure has to enable its controls again, or the window would stay
        // unusable.
        EXPECT_TRUE(control<wxButton>(Dlg::ID_WXBTNDOWNLOADCONFIG)->IsEnabled());
        dlg.Destroy();
        settle();
    }
}

TEST_F(DialogTest, FailuresInTheMiddleAreLoggedAndTheSequenceStillEndsSafely) {
    struct Case {
        const char* name;
        std::function<void(int board)> beforeRun;
        std::function<void()> whenProgramming;
        Lines expected;  // in this order, among the run's lines
        // False when FT_Open fails: there is then no handle to close and no pin state to check.
        bool opened;
    };
    // Three places to fail: a write in the middle of programming, a wrong read after programming,
    // and the opening itself. In the first two the run goes on through the verification and ends
    // with "Programming failed..."; none of the three may claim completion.
    const Case cases[] = {
        {"page write fails", [](int) {},
         [] { tsim_fail_call("FT_Write", 40, FT_IO_ERROR); },
         {"Programming flash...", "pageProgram failed...", "Verifying image...",
          "Programming failed..."},
         true},
        {"read-back differs", [](int board) { tsim_set_read_bit_error(board, 1000, 0x01); }, [] {},
         {"Programming flash...", "Verifying image...", "Programming failed..."}, true},
        {"open fails", [](int) { tsim_fail_call("FT_Open", 1, FT_DEVICE_NOT_OPENED); }, [] {},
         {"Unable to open handle to device at index  0", "Programming flash..."}, false},
    };
    // Longer than 1000 bytes, so the bit error set at address 1000 falls inside the part that is
    // compared.
    const Bytes image = randomBytes(20000, 8);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tsim_reset();
        const int board = tsim_add_tarn_board("T1");
        ProbedDialog& dlg = showDialog();
        loadThroughDialog(writeFile("top.bin", image));
        // Set after the start-up scan and the load, so the fault meets the run and not the
        // preparation.
        c.beforeRun(board);
        whenProgrammingStarts(dlg, c.whenProgramming);
        markLog();

        click(Dlg::ID_WXBTNDOWNLOADCONFIG);
        const Lines lines = newLogLines();
        EXPECT_TRUE(inOrder(lines, c.expected)) << ::testing::PrintToString(lines);
        EXPECT_FALSE(contains(lines, "Programming completed..."));
        EXPECT_EQ(countCalls("FT_Open"), 1u);
        // One close for one open: a second FT_Close, or a close without a handle, would fail here.
        EXPECT_EQ(countCalls("FT_Close"), c.opened ? 1u : 0u);
        if (c.opened) {
            EXPECT_TRUE(progBReleased(board));
        }
        EXPECT_EQ(deviceList()->GetSelection(), 0);
        EXPECT_FALSE(dlg.programmingRunActive());
        dlg.Destroy();
        settle();
    }
}

// ---- Commands during a run ---------------------------------------------------------------------

// Answers every modal dialog with Cancel at once and counts them.
class ModalCounter : public wxModalDialogHook {
public:
    // The hook is registered for the object's lifetime: dialogs opened in between are counted, and
    // the destructor takes it off again so that it cannot act on later tests.
    ModalCounter() { Register(); }
    ~ModalCounter() override { Unregister(); }
    int shown = 0;

protected:
    int Enter(wxDialog*) override {
        ++shown;
        // A result other than wxID_NONE from Enter keeps the dialog from being shown, so the test
        // cannot hang waiting for a user.
        return wxID_CANCEL;
    }
    void Exit(wxDialog*) override {}
};

// A disabled button sends no click of a user's, so the events are queued by hand to reach the
// handlers anyway. The test thus checks the refusal in the handlers as well as the disabled state
// of the controls.
TEST_F(DialogTest, ClicksArrivingDuringARunAreRefused) {
    tsim_add_tarn_board("T1");
    ProbedDialog& dlg = showDialog();
    loadThroughDialog(writeFile("top.bin", randomBytes(20000, 9)));
    const std::size_t scansBefore = countCalls("FT_CreateDeviceInfoList");

    int delivered = 0;
    dlg.Bind(wxEVT_BUTTON, [&](wxCommandEvent& event) {
        // The click that starts the run passes here before the run is active and is not counted,
        // which leaves the three queued ones.
        if (dlg.programmingRunActive()) ++delivered;
        // This handler was bound last and is asked first; without Skip the dialog's own handlers
        // would not see the click, and the test would prove nothing about them.
        event.Skip();
    });
    std::vector<bool> enabledDuringRun;
    dlg.onRefresh = [&](unsigned int count) {
        // Acts at one refresh, the third, so the clicks are queued once. A run with fewer
        // refreshes would leave the vector empty and fail the check on it.
        if (count != 3) return;
        for (int id : {Dlg::ID_WXBTNDOWNLOADCONFIG, Dlg::ID_WXBTNLOADFILE, Dlg::ID_WXBTNSCAN,
                       Dlg::ID_WXCOMBOSELECTDEV})
            enabledDuringRun.push_back(dlg.FindWindow(id)->IsEnabled());
        for (int id : {Dlg::ID_WXBTNDOWNLOADCONFIG, Dlg::ID_WXBTNLOADFILE, Dlg::ID_WXBTNSCAN}) {
            wxWindow* button = dlg.FindWindow(id);
            auto* event = new wxCommandEvent(wxEVT_BUTTON, id);
            event->SetEventObject(button);
            // wxQueueEvent takes ownership of the event, so it is not deleted here.
            wxQueueEvent(button, event);  // handled by the refresh's own event processing
        }
    };
    markLog();
    ModalCounter modals;
    click(Dlg::ID_WXBTNDOWNLOADCONFIG);

    EXPECT_EQ(modals.shown, 0) << "a refused Load shows no file dialog";
    EXPECT_EQ(delivered, 3);
    // Four values for the four ids: the length also shows that the hook acted exactly once.
    EXPECT_EQ(enabledDuringRun, std::vector<bool>(4, false));
    const Lines lines = newLogLines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Programming flash..."), 1);
    EXPECT_TRUE(contains(lines, "Programming completed..."));
    EXPECT_EQ(countCalls("FT_Open"), 1u);
    // The run lists the boards once before opening and once at its end; no scan in between.
    EXPECT_EQ(countCalls("FT_CreateDeviceInfoList") - scansBefore, 2u);
    for (int id : {Dlg::ID_WXBTNDOWNLOADCONFIG, Dlg::ID_WXBTNLOADFILE, Dlg::ID_WXBTNSCAN,
                   Dlg::ID_WXCOMBOSELECTDEV})
        EXPECT_TRUE(dlg.FindWindow(id)->IsEnabled()) << id;
}

// A close during a run stops the phase under way at its next safe point; a run that finished its
// last read before the stop took effect ends as it would have, and only then does the window go.
TEST_F(DialogTest, ClosingDuringARunStopsItReleasesTheBoardThenCloses) {
    // Long enough for a stop to fall inside a phase with work left, such as after 1 of the 4
    // sectors or 10 of the 782 pages.
    const unsigned int imageSize = 200000;  // 4 sectors, 782 pages, 7 read chunks
    struct Case {
        const char* name;
        // When to close, at a refresh of the window: the log so far and the progress bar's value.
        std::function<bool(const Lines&, int board, int progress)> closeNow;
        // False when the close comes too late to stop anything: the run then completes first.
        bool stopped;
    };
    const Case cases[] = {
        {"during the erase",
         [](const Lines&, int board, int) { return countOps(board, opSectorErase) >= 1; }, true},
        {"during programming",
         [](const Lines& log, int board, int) {
             return contains(log, "Programming flash...") && countOps(board, opPageProgram) >= 10;
         },
         true},
        {"during the verification",
         [imageSize](const Lines& log, int, int progress) {
             // Above 0 and below the full length means that part of the image has been read and
             // part is still to come.
             return contains(log, "Verifying image...") && progress > 0 &&
                    progress < static_cast<int>(imageSize);
         },
         true},
        {"after the last read",
         [imageSize](const Lines& log, int, int progress) {
             return contains(log, "Verifying image...") && progress == static_cast<int>(imageSize);
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tsim_reset();
        const int board = tsim_add_tarn_board("T1");
        ProbedDialog& dlg = showDialog();
        loadThroughDialog(writeFile("top.bin", randomBytes(imageSize, 10)));

        auto lines = std::make_shared<Lines>();
        bool closePosted = false;
        std::size_t erasesAtClose = 0, pagesAtClose = 0, readsAtClose = 0;
        // Set after the load, so the vector holds just what the run logs; the hook shares its
        // ownership and does not depend on this scope.
        dlg.onLog = [lines](const wxString& line) { lines->push_back(line.utf8_string()); };
        dlg.onRefresh = [&](unsigned int) {
            // closePosted is tested first, so one close is posted, at the first refresh that meets
            // the condition, and the counts taken then are not overwritten later.
            if (closePosted || !c.closeNow(*lines, board, progressBar()->GetValue())) return;
            closePosted = true;
            erasesAtClose = countOps(board, opSectorErase);
            pagesAtClose = countOps(board, opPageProgram);
            readsAtClose = countCalls("FT_Read");
            // CallAfter queues the close, and the event processing that follows this hook can
            // deliver it while the run is still on the stack. The window must therefore not be
            // deleted before the run has returned.
            dlg.CallAfter([&dlg] { dlg.Close(); });  // as the close box delivers it
        };

        click(Dlg::ID_WXBTNDOWNLOADCONFIG);
        ASSERT_TRUE(closePosted);

        // Checked in both directions: the line about the stop appears exactly in the cases where
        // the line about completion does not.
        EXPECT_EQ(contains(*lines, "Programming stopped, the window is closing..."), c.stopped);
        EXPECT_EQ(contains(*lines, "Programming completed..."), !c.stopped);
        // Nothing of a phase after the stop: at most the sector or page under way finishes.
        if (c.stopped) {
            // The counts were taken when the close was posted: with 10 pages done by then, an
            // eleventh is allowed and a twelfth is not.
            EXPECT_LE(countOps(board, opSectorErase), erasesAtClose + 1);
            EXPECT_LE(countOps(board, opPageProgram), pagesAtClose + 1);
            EXPECT_LE(countCalls("FT_Read"), readsAtClose + 1);
            // A stop is not a failed verification and must not be logged as one, although the
            // image was not compared to its end.
            EXPECT_FALSE(contains(*lines, "Programming failed..."));
        }
        EXPECT_TRUE(progBReleased(board));
        // Trace positions count from 0, so the last entry is at the size minus 1.
        EXPECT_EQ(lastCallOf("FT_Close"), static_cast<long>(tsim_trace_size()) - 1)
            << "the device is closed last: no rescan for a closing window";
        // There is no Destroy here, unlike in the other loops: the close itself has to lead to the
        // window's deletion.
        settle();
        EXPECT_FALSE(dialogAlive());
    }
}

// A board that is no longer the one the last scan found at the selected position is refused
// before anything is written, and the list is scanned again as at the end of a run.
TEST_F(DialogTest, ProgramRefusesABoardThatChangedSinceTheScanAndScansAgain) {
    const int first = tsim_add_tarn_board("T1");
    showDialog();
    loadThroughDialog(writeFile("top.bin", randomBytes(1000, 13)));
    tsim_unplug(first);
    // T9 takes the place that T1 had at index 0, so the entry's text and index look unchanged; the
    // serial number is what tells the two boards apart.
    tsim_add_tarn_board("T9");
    const std::size_t scansBefore = countCalls("FT_CreateDeviceInfoList");
    markLog();
    click(Dlg::ID_WXBTNDOWNLOADCONFIG);
    EXPECT_EQ(newLogLines(), (Lines{boardEntry(0), "The device at index  0 is no longer the one found by the last "
                                                   "scan, please scan for devices again..."}));
    EXPECT_EQ(countCalls("FT_Open"), 0u);
    EXPECT_EQ(countCalls("FT_Write"), 0u);
    // One listing for the check, one for the scan after it.
    EXPECT_EQ(countCalls("FT_CreateDeviceInfoList") - scansBefore, 2u);
    // The scan has replaced the record of T1 with that of T9, so the entry now selected stands for
    // the board that is really attached.
    EXPECT_EQ(dialog().boardAt(0).serialNumber, "T9A");
    EXPECT_EQ(deviceList()->GetSelection(), 0);
    EXPECT_TRUE(control<wxButton>(Dlg::ID_WXBTNDOWNLOADCONFIG)->IsEnabled());
}

}  // namespace
