#include "mainform.h"

#include "button_style.h"
#include "decimal_separator.h"
#include "feed/instruments.h"
#include "feed/message.h"
#include "feed/stamp.h"
#include "feed_transport.h"
#include "number_box.h"
#include "picture.h"
#include "rules/decisive_records.h"
#include "rules/number_text.h"
#include "rules/trade_size.h"
#include "text_element.h"
#include "ui_mainform.h"
#include "window_layout.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace zentravo::board {

namespace {

QString fromBytes(std::string_view bytes) {
    // The message is 8-bit text; Latin-1 gives every byte one character.
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

// The handlers of Button_Risk1 ... Button_Risk5 and of Image_Pairs_1_OFF ... Image_Pairs_6_OFF.
constexpr std::array<void (TMainForm::*)(), layout::kRiskLevels> kRiskClicks{
    &TMainForm::Button_Risk1Click, &TMainForm::Button_Risk2Click, &TMainForm::Button_Risk3Click,
    &TMainForm::Button_Risk4Click, &TMainForm::Button_Risk5Click};
constexpr std::array<void (TMainForm::*)(), layout::kPairsSteps> kPairsClicks{
    &TMainForm::Image_Pairs_1_OFFClick, &TMainForm::Image_Pairs_2_OFFClick,
    &TMainForm::Image_Pairs_3_OFFClick, &TMainForm::Image_Pairs_4_OFFClick,
    &TMainForm::Image_Pairs_5_OFFClick, &TMainForm::Image_Pairs_6_OFFClick};

} // namespace

TMainForm::TMainForm(const BoardOptions& options, QWidget* parent)
    : QWidget(parent), m_options(options), ui(std::make_unique<Ui::TMainForm>()),
      m_indicatorText(QString::fromLatin1(kSearching)), m_alertPlayer(m_options.alertPlayer) {
    if (!m_alertPlayer) m_alertPlayer = makeAlertPlayer();
    ui->setupUi(this);
    ui->Text1->setProperty("tag", m_text1Tag);

    m_transport = new FeedTransport(m_options.address, this);
    m_transport->setLimits(m_options.transportLimits);
    connect(m_transport, &FeedTransport::finished, this, [this](const QByteArray& text) {
        m_cycle.requestEnded(
            std::string_view(text.constData(), static_cast<std::size_t>(text.size())));
    });

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(m_options.updateIntervalMs);
    Timer2 = new QTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setInterval(kIndicatorIntervalMs);
    connectElements();

    FormCreate();
}

TMainForm::~TMainForm() {
    m_transport->abort();
    // Destroying a shown window hides it, and the balance box, losing the focus then, would
    // commit an unfinished edit into this half-destroyed window.
    ui->NumberBox_AccountBalance->disconnect(this);
}

void TMainForm::connectElements() {
    connect(Timer1, &QTimer::timeout, this, &TMainForm::Timer1Timer);
    connect(Timer2, &QTimer::timeout, this, &TMainForm::Timer2Timer);
    for (std::size_t i = 0; i < kPairsClicks.size(); ++i)
        connect(ui->Image_Pairs_OFF[i], &Picture::clicked, this, kPairsClicks[i]);
    for (std::size_t i = 0; i < kRiskClicks.size(); ++i)
        connect(ui->Button_Risk[i], &QPushButton::clicked, this, kRiskClicks[i]);
    connect(ui->Button_AlertOn, &QPushButton::clicked, this, &TMainForm::Button_AlertOnClick);
    connect(ui->Button_AlertOff, &QPushButton::clicked, this, &TMainForm::Button_AlertOffClick);
    connect(ui->NumberBox_AccountBalance, &NumberBox::changed, this,
            &TMainForm::NumberBox_AccountBalanceChange);
    connect(ui->Image_Switch_Currencies, &Picture::clicked, this,
            &TMainForm::Image_Switch_CurrenciesClick);
    connect(ui->Image_Switch_Stocks, &Picture::clicked, this, &TMainForm::Image_Switch_StocksClick);
    connect(ui->Image_Logo, &Picture::clicked, this, &TMainForm::Image_LogoClick);
    connect(ui->Text_Help, &TextElement::clicked, this, &TMainForm::Text_HelpClick);
    connect(ui->Text_Contact, &TextElement::clicked, this, &TMainForm::Text_ContactClick);
    connect(ui->Image_BannerRight, &Picture::clicked, this, &TMainForm::Image_BannerRightClick);
}

void TMainForm::FormCreate() {
    setWindowTitle(QString::fromLatin1(kCaption));
    QCoreApplication::setApplicationName(windowTitle());
    setAlert(true);
    setRisk(1);
    setPage(1);
    setPairs(6);
    ui->Image_Switch_Stocks->hide();
    ui->Image_Switch_Currencies->show();
    ui->Panel1->hide();
    Timer2->start();
    // The first update; Timer1 starts when it has ended.
    m_cycle.start();
}

void TMainForm::Timer1Timer() {
    DoTimer();
}

void TMainForm::DoTimer() {
    m_cycle.update();
}

bool TMainForm::tl_x(bool KeepAlive) {
    // Set before the window was made; set again only if something changed it since, since
    // changing the locale while the network and sound threads run is unsafe.
    useDotDecimalSeparator();
    const std::int64_t stamp = feed::requestStamp(feed::localNow());
    return m_transport->HttpGetText(m_options.address.tail(stamp), KeepAlive);
}

bool TMainForm::applyMessage(std::string_view text) {
    m_lastChanges = 0;
    const feed::ParsedMessage message = feed::parseMessage(text);
    if (!message.tagged) return false;
    // Only the records that decide a row or the log reach the window: a message that repeats
    // records thousands of times costs no more widget work than the service's own. The changes
    // are those of the walk through every record.
    const DecisiveRecords decisive = findDecisiveRecords(
        message.records, m_state.CurrentPage, m_state.PairsCount, m_state.shownSignals());
    // The rows are judged by this message's notices, wherever its log comes in the message.
    m_state.withoutData = {};
    for (const std::size_t i : decisive.indexes)
        if (message.records[i].symbol == feed::kTradeLogSymbol)
            m_state.withoutData = namedWithoutData(message.records[i].c1);
    for (const std::size_t i : decisive.indexes)
        setCriteria(message.records[i]);
    m_lastChanges = decisive.signalChanges;
    if (m_lastChanges > 0) SoundAlert();
    return true;
}

void TMainForm::setPage(int Page) {
    Page = std::clamp(Page, feed::kCurrencyPage, feed::kStockPage);
    m_state.CurrentPage = Page;
    for (int row = 1; row <= layout::kRows; ++row) {
        const std::string_view name = feed::instrumentAt(Page, row).displayName;
        ui->Label_Pair[static_cast<std::size_t>(row - 1)]->setText(fromBytes(name));
    }
}

void TMainForm::setPairs(int N) {
    N = std::clamp(N, 1, layout::kRows);
    m_state.PairsCount = N;
    for (int i = 1; i <= layout::kRows; ++i) {
        const auto r = static_cast<std::size_t>(i - 1);
        ui->Image_Pairs_ON[r]->setVisible(i == N);
        ui->Label_Pair[r]->setVisible(i <= N);
        ui->Label_Trend[r]->setVisible(i <= N);
        ui->Label_Signal[r]->setVisible(i <= N);
        ui->Image_HideCriteriaRow[r]->setVisible(i > N);
    }
}

int TMainForm::setCriteria(const feed::FeedRecord& record) {
    if (record.symbol == feed::kTradeLogSymbol) setTradeLog(record.c1);
    const std::optional<int> row = shownRow(record.symbol, m_state.CurrentPage, m_state.PairsCount);
    if (!row) return 0;
    const auto r = static_cast<std::size_t>(*row - 1);
    const feed::Signal before = m_state.rows[r].signal;
    showRow(r, boardRow(record, m_state.withoutData));
    return m_state.rows[r].signal != before ? 1 : 0;
}

void TMainForm::showRow(std::size_t r, const BoardRow& row) {
    const bool wasGrey = m_state.greySignal(r);
    for (std::size_t k = 0; k < row.marks.size(); ++k)
        showMark(r, k, row.marks[k]);
    m_state.rows[r] = row;
    ui->Label_Trend[r]->setText(row.trend ? fromBytes(trendText(*row.trend)) : QString());
    ui->Label_Signal[r]->setText(fromBytes(signalText(row.signal)));
    colourSignal(r, wasGrey);
}

void TMainForm::showMark(std::size_t r, std::size_t k, Mark mark) {
    m_state.rows[r].marks[k] = mark;
    ui->Image_Criteria_true[r][k]->setVisible(mark == Mark::Met);
    ui->Image_Criteria_false[r][k]->setVisible(mark == Mark::NotMet);
}

void TMainForm::colourSignal(std::size_t r, bool wasGrey) {
    const bool grey = m_state.greySignal(r);
    // A palette set anew repaints the label, and most records leave its colour as it is.
    if (grey != wasGrey)
        layout::setTextColour(ui->Label_Signal[r],
                              grey ? layout::kStaleSignalColour : layout::kTextColour);
}

void TMainForm::setCriteriaImage(int row_index, int crit_index, bool b) {
    if (row_index < 1 || row_index > layout::kRows || crit_index < 1 ||
        crit_index > layout::kCriteria)
        return;
    showMark(static_cast<std::size_t>(row_index - 1), static_cast<std::size_t>(crit_index - 1),
             b ? Mark::Met : Mark::NotMet);
}

void TMainForm::setTradeLog(std::string_view log) {
    // The log is often the one already shown (the service builds a message once a minute,
    // the board asks every period); laying the same text out again is most of an update's cost.
    QPlainTextEdit* memo = ui->Memo_trade_log;
    std::string shown = shownLog(log);
    if (shown != m_state.tradeLog) {
        m_state.tradeLog = std::move(shown);
        memo->setPlainText(fromBytes(m_state.tradeLog));
    }
    // Back to the first line, also after the user scrolled.
    memo->moveCursor(QTextCursor::Start);
    memo->verticalScrollBar()->setValue(0);
    memo->horizontalScrollBar()->setValue(0);
}

void TMainForm::setAlert(bool Alert) {
    m_state.AlertEnabled = Alert;
    ui->Button_AlertOn->setChecked(m_state.AlertEnabled);
    ui->Button_AlertOff->setChecked(!m_state.AlertEnabled);
}

void TMainForm::SoundAlert() {
    if (!m_state.AlertEnabled) return;
    m_alertPlayer->play();
}

void TMainForm::setRisk(int Risk) {
    m_state.RiskLevel = clampRiskLevel(Risk);
    const long double amount =
        tradeAmount(ui->NumberBox_AccountBalance->value(), m_state.RiskLevel);
    ui->NumberBox_TradeSize->handText(QString::fromStdString(tradeSizeText(amount)));
    for (int level = 1; level <= layout::kRiskLevels; ++level)
        ui->Button_Risk[static_cast<std::size_t>(level - 1)]->setChecked(level ==
                                                                         m_state.RiskLevel);
}

void TMainForm::NumberBox_AccountBalanceChange() {
    setRisk(m_state.RiskLevel);
}

void TMainForm::Timer2Timer() {
    // A dead feed's statement stays until a message arrives; the dots wait with it.
    if (isFeedDead()) return;
    if (m_text1Tag > kIndicatorMaxDots) m_text1Tag = 0;
    m_indicatorText = QString::fromLatin1(kSearchingWord) + QString(m_text1Tag, QLatin1Char('.'));
    ui->Text1->setText(m_indicatorText);
    ++m_text1Tag;
    ui->Text1->setProperty("tag", m_text1Tag);
}

void TMainForm::Image_Switch_CurrenciesClick() {
    m_cycle.switchTo(feed::kStockPage);
}

void TMainForm::Image_Switch_StocksClick() {
    m_cycle.switchTo(feed::kCurrencyPage);
}

void TMainForm::openLink(Link link) {
    // A link that cannot open (no browser, no handler) changes nothing in the window.
    QDesktopServices::openUrl(QUrl(m_options.linkAddress(link)));
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // An update still out ends here; its reply, if any, is never applied.
    m_cycle.close();
    Timer2->stop();
    event->accept();
}

void TMainForm::restartPeriod() {
    Timer1->start();
}

void TMainForm::stopPeriod() {
    Timer1->stop();
}

bool TMainForm::startRequest() {
    return tl_x(true);
}

void TMainForm::abortRequest() {
    m_transport->abort();
}

void TMainForm::showUpdating(bool updating) {
    setWindowTitle(QString::fromLatin1(updating ? kCaptionUpdating : kCaption));
}

void TMainForm::showFeedDead(bool dead) {
    QLabel* text1 = ui->Text1;
    const QRect place = layout::kText1;
    if (dead) {
        const QString text = QString::fromLatin1(kNoSignalFeed);
        text1->setText(text);
        // The statement is wider than the dots' place: it grows to the left, into the empty
        // part of the log's header band, keeping its right edge.
        const int width = std::max(place.width(), text1->fontMetrics().horizontalAdvance(text));
        text1->setGeometry(place.x() + place.width() - width, place.y(), width, place.height());
    } else {
        text1->setText(m_indicatorText);
        text1->setGeometry(place);
    }
    layout::setTextColour(text1, dead ? layout::kOrangeRed : layout::kWhiteSmoke);
    std::array<bool, layout::kRows> wasGrey{};
    for (std::size_t r = 0; r < wasGrey.size(); ++r)
        wasGrey[r] = m_state.greySignal(r);
    m_state.feedDead = dead;
    for (std::size_t r = 0; r < wasGrey.size(); ++r)
        colourSignal(r, wasGrey[r]);
}

// Image_Switch_CurrenciesClick and Image_Switch_StocksClick up to the update: the switch
// pictures change places, the busy cursor and the notice come up, the notice is painted, and
// the page changes.
void TMainForm::showSwitching(int page) {
    const bool toStocks = page == feed::kStockPage;
    Picture* shown = toStocks ? ui->Image_Switch_Stocks : ui->Image_Switch_Currencies;
    (toStocks ? ui->Image_Switch_Currencies : ui->Image_Switch_Stocks)->hide();
    shown->show();
    shown->setCursor(Qt::WaitCursor);
    QLabel* notice = ui->Label1;
    const QString text =
        QString::fromLatin1(toStocks ? kSwitchingToStocks : kSwitchingToCurrencies);
    // The longer notice is a few pixels too wide for the panel at the notice's size.
    notice->setFont(
        layout::fittingBoldFont(text, layout::kNoticeFontSize, notice->contentsRect().width()));
    notice->setText(text);
    ui->Panel1->show();
    // Painted here and now, without dispatching waiting events inside this handler: the update
    // does not block, so the event loop keeps the notice drawn while the request is out, and
    // an answer that comes at once cannot take it down before it was ever drawn.
    ui->Panel1->repaint();
    setPage(page);
}

// And after the switch's update: the notice goes and the hand cursor is back.
void TMainForm::showSwitched(int page) {
    ui->Panel1->hide();
    const bool onStocks = page == feed::kStockPage;
    (onStocks ? ui->Image_Switch_Stocks : ui->Image_Switch_Currencies)
        ->setCursor(Qt::PointingHandCursor);
}

void TMainForm::updateEnded() {
    emit updateFinished();
}

} // namespace zentravo::board
