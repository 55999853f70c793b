#include "platform/qt/terminal_status_view.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/figure_text.h"

namespace korvo {

namespace {

constexpr char kCaption[] = "NEXAL File Compression and Transfer Utility";
constexpr auto kFigureInterval = std::chrono::milliseconds(100);
// How often a wait looks whether korvo is still the terminal's foreground.
constexpr int kForegroundCheckMs = 200;
constexpr size_t kBarWidth = 30;
constexpr char kBold[] = "\033[1m";
constexpr char kPlain[] = "\033[0m";

size_t Index(StatusControl control) { return static_cast<size_t>(control); }

// Returns `text` with its control characters shown as '?': texts come from
// the command line and must not steer the terminal.
std::string Printable(std::string_view text) {
  std::string shown(text);
  for (char& c : shown) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  }
  return shown;
}

// Cuts `line` to `width` bytes without splitting a UTF-8 character, so that
// no line of the block wraps and the block keeps its height.
std::string Fit(std::string_view line, size_t width) {
  if (line.size() <= width) return std::string(line);
  size_t end = width;
  while (end > 0 && (static_cast<unsigned char>(line[end]) & 0xC0) == 0x80)
    --end;
  return std::string(line.substr(0, end));
}

std::string Bar(int32_t percent) {
  size_t filled =
      static_cast<size_t>(std::clamp(percent, 0, 100)) * kBarWidth / 100;
  // Built by appending: GCC 12 warns falsely (-Wrestrict) about the
  // insertion that "[" + std::string(...) inlines at -O2.
  std::string bar = "[";
  bar.append(filled, '#');
  bar.append(kBarWidth - filled, '-');
  bar += ']';
  return bar;
}

}  // namespace

int OpenTerminalInput(bool* opened) {
  *opened = false;
  if (isatty(STDIN_FILENO)) return STDIN_FILENO;
  int fd = open("/dev/tty", O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return -1;
  *opened = true;
  return fd;
}

bool InTerminalForeground(int fd) {
  pid_t foreground = tcgetpgrp(fd);
  return foreground != -1 && foreground == getpgrp();
}

TerminalStatusView::TerminalStatusView(EventLoop* loop, int output_fd,
                                       int input_fd)
    : loop_(loop),
      output_fd_(output_fd),
      input_fd_(input_fd),
      throttle_(kFigureInterval, [this] { Draw(); }) {
  shown_controls_.fill(true);
  if (input_fd_ < 0) return;
  input_notifier_ =
      std::make_unique<QSocketNotifier>(input_fd_, QSocketNotifier::Read);
  input_notifier_->setEnabled(false);
  QObject::connect(input_notifier_.get(), &QSocketNotifier::activated,
                   [this] { OnInput(); });
  foreground_timer_ = new QTimer(input_notifier_.get());
  QObject::connect(foreground_timer_, &QTimer::timeout,
                   [this] { OnForegroundCheck(); });
}

bool TerminalStatusView::CanWait() const {
  return input_fd_ >= 0 && !ending_ && InTerminalForeground(input_fd_);
}

TerminalStatusView::~TerminalStatusView() {
  if (box_loop_ != nullptr) box_loop_->quit();
}

void TerminalStatusView::SetWindowVisible(bool visible) {
  if (visible == visible_) return;
  visible_ = visible;
  if (!visible) {
    ClearBlock();
    return;
  }
  if (!caption_written_) Write(kBold + std::string(kCaption) + kPlain + "\n");
  caption_written_ = true;
  Draw();
}

void TerminalStatusView::SetControlVisible(StatusControl control,
                                           bool visible) {
  if (shown_controls_[Index(control)] == visible) return;
  shown_controls_[Index(control)] = visible;
  if (control == StatusControl::kButton) {
    press_posted_ = false;
    WatchInput(visible);
  }
  // Drawn when the loop is free, so that hiding several controls draws once.
  if (visible_) throttle_.RequestSoon();
}

void TerminalStatusView::SetButtonText(const std::string& text) {
  button_text_ = std::string(ShownText(text));
}

void TerminalStatusView::AppendLogLine(const std::string& line) {
  unwritten_lines_.emplace_back(ShownText(line));
  if (visible_) throttle_.Request(true);
}

void TerminalStatusView::Redraw(const StatusFigures& figures) {
  bool urgent =
      figures.title != figures_.title || figures.action != figures_.action;
  figures_ = figures;
  if (visible_) throttle_.Request(urgent);
}

// Writes the log lines that came since the last drawing above the block,
// then the block below them.
void TerminalStatusView::Draw() {
  if (!visible_) return;
  std::string text;
  for (const std::string& line : unwritten_lines_)
    text += Printable(line) + "\n";
  unwritten_lines_.clear();
  std::vector<std::string> block = Block();
  size_t width = Width();
  for (size_t i = 0; i < block.size(); ++i) {
    std::string line = Fit(Printable(block[i]), width);
    text +=
        (i == 0 ? kBold + line + kPlain : line) + "\n";  // the title in bold
  }
  ClearBlock();
  Write(text);
  block_lines_ = block.size();
}

// Moves to the first line of the block and clears from there to the end of
// the screen.
void TerminalStatusView::ClearBlock() {
  if (block_lines_ == 0) return;
  Write("\r\033[" + std::to_string(block_lines_) + "A\033[J");
  block_lines_ = 0;
}

std::vector<std::string> TerminalStatusView::Block() const {
  std::vector<std::string> block;
  block.emplace_back(ShownText(figures_.title));
  block.emplace_back(ShownText(figures_.action));
  std::string progress = ProgressLine();
  if (!progress.empty()) block.push_back(progress);
  if (shown_controls_[Index(StatusControl::kButton)]) {
    block.push_back("Press Enter to continue (" + button_text_ + ")");
  }
  return block;
}

std::string TerminalStatusView::ProgressLine() const {
  std::string line;
  if (shown_controls_[Index(StatusControl::kProgress)])
    line += Bar(figures_.progress) + " ";
  if (shown_controls_[Index(StatusControl::kPercent)]) {
    line += std::to_string(figures_.percent) + "%  ";
  }
  if (shown_controls_[Index(StatusControl::kTotal)]) {
    line += GroupThousands(figures_.total_transferred) + " of " +
            GroupThousands(figures_.total_to_transfer) + " bytes";
  }
  return line;
}

void TerminalStatusView::ShowMessageBox(const std::string& text,
                                        const std::string& caption) {
  ClearBlock();
  Write(std::string("\n") + kBold + Printable(caption) + kPlain + "\n" +
        Printable(text) + "\n");
  if (CanWait()) {
    // A nested loop, as a window's modal box has: the run loop is held
    // meanwhile, and a close-down request still ends the wait. Input is
    // flushed and watched before the prompt shows, so that an answer typed
    // as soon as it appears is not thrown away.
    QEventLoop box_loop;
    box_loop_ = &box_loop;
    WatchInput(true);
    Write("Press Enter to continue\n");
    box_loop.exec();
    box_loop_ = nullptr;
    WatchInput(shown_controls_[Index(StatusControl::kButton)] &&
               !press_posted_);
  }
  Draw();
}

void TerminalStatusView::EndWaiting() {
  ending_ = true;
  if (box_loop_ != nullptr) box_loop_->quit();
}

void TerminalStatusView::WatchInput(bool watch) {
  if (!input_notifier_ || input_notifier_->isEnabled() == watch) return;
  // What was typed before the question was asked does not answer it. Only
  // the foreground may flush the terminal.
  if (watch && InTerminalForeground(input_fd_)) tcflush(input_fd_, TCIFLUSH);
  input_notifier_->setEnabled(watch);
  if (watch) {
    foreground_timer_->start(kForegroundCheckMs);
  } else {
    foreground_timer_->stop();
  }
}

// The terminal delivers whole lines: one that ends with Enter answers the
// box or the button, and so does the end of input (Ctrl-D reads as 0
// bytes). A terminal that cannot be read any more (hung up, or korvo is a
// background job) answers too: nobody is left to.
void TerminalStatusView::OnInput() {
  char buffer[256];
  ssize_t n = read(input_fd_, buffer, sizeof buffer);
  if (n < 0) {
    if (errno != EINTR && errno != EAGAIN) Answer(0);
    return;
  }
  auto enters = static_cast<size_t>(std::count(buffer, buffer + n, '\n'));
  if (n > 0 && enters == 0) return;
  Answer(enters);
}

// The terminal's echo of each Enter moved the cursor down, so the block now
// starts that many lines higher up.
void TerminalStatusView::Answer(size_t enters) {
  if (block_lines_ > 0) block_lines_ += enters;
  if (box_loop_ != nullptr) {
    box_loop_->quit();
    return;
  }
  if (press_posted_) return;
  press_posted_ = true;
  WatchInput(false);
  loop_->PostButtonPress();
}

// A job moved to the background while it waits is not waited for.
void TerminalStatusView::OnForegroundCheck() {
  if (!InTerminalForeground(input_fd_)) Answer(0);
}

size_t TerminalStatusView::Width() const {
  winsize size{};
  if (ioctl(output_fd_, TIOCGWINSZ, &size) == 0 && size.ws_col > 1) {
    return size.ws_col - 1;
  }
  return 79;
}

void TerminalStatusView::Write(std::string_view text) const {
  while (!text.empty()) {
    ssize_t n = write(output_fd_, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace korvo
