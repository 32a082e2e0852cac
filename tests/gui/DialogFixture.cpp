#include "gui/DialogFixture.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <wx/app.h>

namespace vetra::test {

namespace {

constexpr auto kUiWait = std::chrono::seconds(10);

template <typename T>
T* Control(wxWindow* dialog, int id)
{
    T* control = wxDynamicCast(dialog->FindWindow(id), T);
    EXPECT_NE(control, nullptr) << "no control with id " << id;
    return control;
}

} // namespace

int ExpectFileChoice::OnInvoked(wxFileDialog* dialog) const
{
    if (answer_ != wxID_OK)
        return answer_;
    // GTK's file chooser now and then drops a name set while it is still
    // busy with its folder (seen on a slow sanitizer build): the name is set
    // again every half second until the dialog reports it.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + kUiWait;
    auto nextSet = Clock::now();
    while (dialog->GetPath() != path_ && Clock::now() < deadline) {
        if (Clock::now() >= nextSet) {
            dialog->SetPath(path_);
            nextSet = Clock::now() + std::chrono::milliseconds(500);
        }
        wxTheApp->Yield(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(dialog->GetPath(), path_) << "the file dialog did not take the path";
    return wxID_OK;
}

void DialogTest::SetUp()
{
    // The program's start-up: OnInit creates the dialog, makes it the top
    // window and shows it.
    ASSERT_TRUE(wxTheApp->CallOnInit());
    dialog_ = wxDynamicCast(wxTheApp->GetTopWindow(), MainDlg);
    ASSERT_NE(dialog_, nullptr);
    alive_ = dialog_;
    log_ = Control<wxTextCtrl>(dialog_, MainDlg::ID_WXEDITLOG);
    gauge_ = Control<wxGauge>(dialog_, MainDlg::ID_WXGAUGE1);
    ports_ = Control<wxComboBox>(dialog_, MainDlg::ID_WXCOMBOPORT);
    openFile_ = Control<wxButton>(dialog_, MainDlg::ID_WXBUTTON1);
    program_ = Control<wxButton>(dialog_, MainDlg::ID_WXBUTTONPROGRAM);
}

void DialogTest::TearDown()
{
    if (alive_) {
        alive_->Destroy();
        EXPECT_TRUE(WaitUntilDestroyed());
    }
}

bool DialogTest::WaitUntilDestroyed()
{
    const auto deadline = std::chrono::steady_clock::now() + kUiWait;
    while (alive_ && std::chrono::steady_clock::now() < deadline) {
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle();
    }
    return !alive_;
}

std::vector<std::string> DialogTest::LogLines() const
{
    std::string text = log_->GetValue().utf8_string();
    std::vector<std::string> lines;
    if (text.empty())
        return lines;
    if (text.back() == '\n')
        text.pop_back();
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> DialogTest::LinesAfterStartup() const
{
    std::vector<std::string> lines = LogLines();
    const std::vector<std::string> startup{"Supported Boards:", "Vetra (XC6SLX Series)", ""};
    EXPECT_GE(lines.size(), startup.size());
    if (lines.size() < startup.size())
        return lines;
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3), startup);
    return std::vector<std::string>(lines.begin() + 3, lines.end());
}

void DialogTest::Click(wxButton* button)
{
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->ProcessWindowEvent(click);
}

std::vector<std::string> DialogTest::ProgramAndGetLines()
{
    const std::size_t before = LogLines().size();
    Program();
    std::vector<std::string> lines = LogLines();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(before, lines.size())));
    return lines;
}

void DialogTest::ChooseFile(const std::string& path)
{
    wxTEST_DIALOG(Click(openFile_), ExpectFileChoice(wxString::FromUTF8(path)));
}

void DialogTest::CancelFileChoice()
{
    wxTEST_DIALOG(Click(openFile_), ExpectFileChoice(wxString(), wxID_CANCEL));
}

void DialogTest::SelectPort(int comNumber)
{
    const int index = ports_->FindString(wxString::Format("COM%d", comNumber));
    ASSERT_NE(index, wxNOT_FOUND);
    ports_->SetSelection(index);
}

int DescriptorsOpenOn(const std::string& path)
{
    std::error_code ec;
    const auto device = std::filesystem::weakly_canonical(path, ec);
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
        std::error_code linkError;
        const auto target = std::filesystem::read_symlink(entry.path(), linkError);
        if (!linkError && target == device)
            ++count;
    }
    return count;
}

std::vector<std::uint8_t> ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << "cannot read " << path;
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::uint8_t> Pattern(std::size_t n, unsigned seed)
{
    std::vector<std::uint8_t> data(n);
    unsigned x = seed * 2654435761u + 1;
    for (auto& byte : data) {
        x = x * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(x >> 16);
    }
    return data;
}

std::vector<std::uint8_t> StartableImage(std::size_t n, unsigned seed)
{
    std::vector<std::uint8_t> image = Pattern(n, seed);
    const std::uint8_t sync[] = {0xAA, 0x99, 0x55, 0x66};
    std::copy(std::begin(sync), std::end(sync), image.begin() + 16);
    return image;
}

} // namespace vetra::test
