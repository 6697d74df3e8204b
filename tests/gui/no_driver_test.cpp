// The window when no D2XX library can be found: this binary links no simulator and lives where
// the tool's private library folder is not.
#include <gtest/gtest.h>
#include <wx/app.h>

#include "TarnflashconfigDlg.h"

namespace {

using Dlg = tarnflashconfigDlg;

std::vector<std::string> lines(tarnflashconfigDlg& dlg) {
    const wxString text = dynamic_cast<wxTextCtrl*>(dlg.FindWindow(Dlg::ID_WXEDITLOG))->GetValue();
    std::vector<std::string> result;
    for (const wxString& line : wxSplit(text, '\n', '\0')) result.push_back(line.utf8_string());
    if (!result.empty() && result.back().empty()) result.pop_back();
    return result;
}

TEST(NoDriver, StartUpReportsTheMissingLibraryAfterTheBannerAndTheFailedScan) {
    auto* dlg = new tarnflashconfigDlg(nullptr);
    dlg->Show(true);

    const std::vector<std::string> log = lines(*dlg);
    ASSERT_GE(log.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 4),
              (std::vector<std::string>{"TARN CONFIGURATION TOOL", "www.example.com", " ",
                                        "Error : Unable to load libftd2xx.so.."}));
    EXPECT_EQ(log.back(), "Initialization failed");
    auto* list = dynamic_cast<wxComboBox*>(dlg->FindWindow(Dlg::ID_WXCOMBOSELECTDEV));
    EXPECT_EQ(list->GetCount(), 0u);
    EXPECT_EQ(list->GetSelection(), wxNOT_FOUND);

    // The button's scan reports the scan's own line only, and nothing reloads the library.
    const std::size_t before = log.size();
    wxCommandEvent scan(wxEVT_BUTTON, Dlg::ID_WXBTNSCAN);
    dlg->FindWindow(Dlg::ID_WXBTNSCAN)->GetEventHandler()->ProcessEvent(scan);
    const std::vector<std::string> after = lines(*dlg);
    ASSERT_EQ(after.size(), before + 1);
    EXPECT_EQ(after.back(), log[log.size() - 2]);

    dlg->Destroy();
    wxTheApp->ProcessIdle();
}

}  // namespace
