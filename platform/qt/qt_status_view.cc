#include "platform/qt/qt_status_view.h"

#include <QCloseEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/figure_text.h"
#include "platform/qt/program_icon.h"

namespace korvo {

namespace {

constexpr char kCaption[] = "NEXAL File Compression and Transfer Utility";
constexpr auto kFigureInterval = std::chrono::milliseconds(80);

// The window's texts are 8-bit texts from the command line, which on this
// platform is UTF-8.
QString ToQt(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text = {}) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  return label;
}

// A number field as wide as a 13-digit figure with its separators.
QLabel* MakeNumber(QWidget* parent, const char* name, int digits) {
  QLabel* label = MakeLabel(parent, name, "0");
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  int64_t nines = 0;
  for (int i = 0; i < digits; ++i) nines = nines * 10 + 9;
  QString widest = ToQt(GroupThousands(nines));
  label->setMinimumWidth(label->fontMetrics().horizontalAdvance(widest) + 8);
  return label;
}

// A text line that shows what fits and never widens the window.
QLabel* MakeLine(QWidget* parent, const char* name) {
  QLabel* label = MakeLabel(parent, name);
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  label->setTextFormat(Qt::PlainText);
  return label;
}

}  // namespace

QtStatusView::QtStatusView(EventLoop* loop, bool watched)
    : loop_(loop),
      watched_(watched),
      throttle_(kFigureInterval, [this] { Draw(); }) {
  setWindowTitle(kCaption);
  setWindowIcon(ProgramIcon());
  BuildControls();
  BuildLayout();
  resize(640, 440);
  Draw();
}

QtStatusView::~QtStatusView() {
  if (box_) box_->reject();
}

void QtStatusView::BuildControls() {
  title_ = MakeLine(this, "XTITLE");
  QFont bold = title_->font();
  bold.setBold(true);
  title_->setFont(bold);
  action_ = MakeLine(this, "XACTION");
  progress_ = new QProgressBar(this);
  progress_->setObjectName("XPROGRESS");
  progress_->setRange(0, 100);
  progress_->setTextVisible(false);
  percent_ = MakeNumber(this, "XPERCENTTRANSFERRED", 3);
  total_ = MakeNumber(this, "XTOTALTOTRANSFER", 13);
  transferred_ = MakeNumber(this, "XTOTALTRANSFERRED", 13);
  list_ = new QListWidget(this);
  list_->setObjectName("LIST");
  list_->setUniformItemSizes(true);
  list_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  button_ = new QPushButton("Button", this);
  button_->setObjectName("BUTTON");
  connect(button_, &QPushButton::clicked, this, [this] { OnButtonClicked(); });
  controls_ = {
      title_,       action_,
      progress_,    MakeLabel(this, "PercentLabel", "Percent complete:"),
      percent_,     MakeLabel(this, "TotalLabel", "Total To Transfer:"),
      total_,       MakeLabel(this, "TransferredLabel", "Total Transferred:"),
      transferred_, list_,
      button_};
}

void QtStatusView::BuildLayout() {
  auto* percent_row = new QHBoxLayout;
  percent_row->addWidget(Control(StatusControl::kPercentLabel));
  percent_row->addWidget(percent_);
  percent_row->addStretch(1);

  auto* totals_row = new QHBoxLayout;
  totals_row->addWidget(Control(StatusControl::kTotalLabel));
  totals_row->addWidget(total_);
  totals_row->addSpacing(24);
  totals_row->addWidget(Control(StatusControl::kTransferredLabel));
  totals_row->addWidget(transferred_);
  totals_row->addStretch(1);

  auto* button_row = new QHBoxLayout;
  button_row->addStretch(1);
  button_row->addWidget(button_);
  button_row->addStretch(1);

  auto* rows = new QVBoxLayout(this);
  rows->addWidget(title_);
  rows->addWidget(action_);
  rows->addWidget(progress_);
  rows->addLayout(percent_row);
  rows->addLayout(totals_row);
  rows->addWidget(list_, 1);
  rows->addLayout(button_row);
}

QWidget* QtStatusView::Control(StatusControl control) const {
  return controls_[static_cast<size_t>(control)];
}

void QtStatusView::SetWindowVisible(bool visible) {
  setVisible(visible);
  layout_changed_ = true;
}

void QtStatusView::SetControlVisible(StatusControl control, bool visible) {
  QWidget* widget = Control(control);
  if (widget->isVisibleTo(this) == visible) return;
  // The button answers one press per showing: a second click before the
  // loop has taken the first must not reach whatever runs next.
  if (control == StatusControl::kButton && visible) press_posted_ = false;
  widget->setVisible(visible);
  layout_changed_ = true;
}

void QtStatusView::SetButtonText(const std::string& text) {
  button_->setText(ToQt(ShownText(text)));
}

void QtStatusView::AppendLogLine(const std::string& line) {
  list_->addItem(ToQt(ShownText(line)));
  list_->setCurrentRow(list_->count() - 1);
  list_->scrollToBottom();
  throttle_.Request(false);
}

void QtStatusView::Redraw(const StatusFigures& figures) {
  bool urgent = layout_changed_ || figures.title != shown_.title ||
                figures.action != shown_.action;
  wanted_ = figures;
  throttle_.Request(urgent);
}

// Puts the wanted values into the controls and, with the window shown,
// paints it at once: inside a long library call no event is handled, so a
// later update would come only when the call is over.
void QtStatusView::Draw() {
  title_->setText(ToQt(ShownText(wanted_.title)));
  action_->setText(ToQt(ShownText(wanted_.action)));
  progress_->setValue(std::clamp(wanted_.progress, 0, 100));
  percent_->setText(QString::number(wanted_.percent));
  total_->setText(ToQt(GroupThousands(wanted_.total_to_transfer)));
  transferred_->setText(ToQt(GroupThousands(wanted_.total_transferred)));
  shown_ = wanted_;
  layout_changed_ = false;
  if (!isVisible()) return;
  layout()->activate();
  repaint();
}

void QtStatusView::ShowMessageBox(const std::string& text,
                                  const std::string& caption) {
  if (!CanWait()) return;
  QMessageBox box(QMessageBox::NoIcon, ToQt(caption), ToQt(text),
                  QMessageBox::Ok, isVisible() ? this : nullptr);
  box.setObjectName("MESSAGEBOX");
  box.setWindowIcon(ProgramIcon());
  box_ = &box;
  box.exec();
  box_ = nullptr;
}

void QtStatusView::EndWaiting() {
  ending_ = true;
  if (box_) box_->reject();
}

void QtStatusView::OnButtonClicked() {
  if (press_posted_) return;
  press_posted_ = true;
  loop_->PostButtonPress();
}

// The user closed the window: the run ends as after its last command.
void QtStatusView::closeEvent(QCloseEvent* event) {
  loop_->RequestClose();
  event->accept();
}

bool PlatformShowsAPerson(std::string_view platform_name) {
  return platform_name != "offscreen" && platform_name != "minimal";
}

}  // namespace korvo
