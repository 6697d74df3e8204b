// Runs the window's tests inside one wx application object, the tool's own, on the display that
// the caller provides (scripts/with-display). A failed toolkit assertion fails the running test.
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

namespace {

void failOnAssert(const wxString& file, int line, const wxString& func, const wxString& cond,
                  const wxString& msg) {
    ADD_FAILURE_AT(file.utf8_str(), line)
        << "toolkit assertion in " << func.utf8_str() << ": " << cond.utf8_str() << " "
        << msg.utf8_str();
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    int wxArgc = 1;
    if (!wxEntryStart(wxArgc, argv)) {
        fprintf(stderr, "the toolkit could not start: is a display available?\n");
        return 1;
    }
    wxSetAssertHandler(failOnAssert);
    const int result = RUN_ALL_TESTS();
    wxEntryCleanup();
    return result;
}
