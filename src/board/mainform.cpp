#include "mainform.h"

#include "address.h"
#include "alert_player.h"
#include "button_style.h"
#include "decimal_separator.h"
#include "decisive_records.h"
#include "feed_transport.h"
#include "instruments.h"
#include "message.h"
#include "number_box.h"
#include "picture.h"
#include "stamp.h"
#include "text_element.h"
#include "trade_size.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <optional>
#include <string_view>
#include <utility>

namespace zentravo::board {

namespace {

constexpr Qt::WindowFlags kWindowFlags = Qt::Window | Qt::CustomizeWindowHint |
                                         Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                         Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;
constexpr int kIconSizes[] = {16, 24, 32, 48, 64};
constexpr char kHelpPage[] = "/help.html";
constexpr char kContactPage[] = "/contact.html";
constexpr char kPartnerPath[] = "/z/134/";

QString resource(const QString& name) {
    return QStringLiteral(":/zentravo/") + name;
}

QString fromBytes(std::string_view bytes) {
    // The message is 8-bit text; Latin-1 gives every byte one character.
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

std::optional<feed::Instrument> findInstrument(const QString& symbol) {
    for (const feed::Instrument& i : feed::kInstruments)
        if (symbol == QLatin1String(i.key.data(), static_cast<qsizetype>(i.key.size()))) return i;
    return std::nullopt;
}

feed::Signal shownSignal(const QString& text) {
    if (text == QLatin1String(kCall)) return feed::Signal::Call;
    if (text == QLatin1String(kPut)) return feed::Signal::Put;
    return feed::Signal::None;
}

bool isTradeLog(const QString& symbol) {
    return symbol == QLatin1String(feed::kTradeLogSymbol.data(),
                                   static_cast<qsizetype>(feed::kTradeLogSymbol.size()));
}

void setPixelFont(QWidget* w, int pixelSize) {
    w->setFont(layout::boldFont(pixelSize));
}

void setTextColour(QWidget* w, const QColor& colour) {
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, colour);
    w->setPalette(p);
}

// A board label: bold, one line, plain text.
QLabel* makeLabel(QWidget* parent, const QString& name, const QString& text, int pixelSize,
                  const QRect& box) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(false);
    setPixelFont(label, pixelSize);
    label->setGeometry(box);
    return label;
}

Picture* makePicture(QWidget* parent, const QString& name, const QString& file, const QRect& box) {
    auto* picture = new Picture(resource(file), parent);
    picture->setObjectName(name);
    picture->setGeometry(box);
    return picture;
}

NumberBox* makeNumberBox(QWidget* parent, const QString& name, const QRect& box, float value) {
    auto* numberBox = new NumberBox(parent);
    numberBox->setObjectName(name);
    setPixelFont(numberBox, layout::kNumberBoxFontSize);
    numberBox->setAlignment(Qt::AlignCenter);
    numberBox->setGeometry(box);
    numberBox->setValue(value);
    return numberBox;
}

// The handlers of Button_Risk1 ... Button_Risk5.
constexpr std::array<void (TMainForm::*)(), layout::kRiskLevels> kRiskClicks{
    &TMainForm::Button_Risk1Click, &TMainForm::Button_Risk2Click, &TMainForm::Button_Risk3Click,
    &TMainForm::Button_Risk4Click, &TMainForm::Button_Risk5Click};

void openLink(const QString& address) {
    // A link that cannot open (no browser, no handler) changes nothing in the window.
    QDesktopServices::openUrl(QUrl(address));
}

} // namespace

TMainForm::TMainForm(const BoardOptions& options, QWidget* parent)
    : QWidget(parent, kWindowFlags), m_options(options),
      m_indicatorText(QString::fromLatin1(kSearching)), m_alertPlayer(m_options.alertPlayer) {
    if (!m_alertPlayer) m_alertPlayer = std::make_shared<SoundEffectPlayer>();
    setObjectName(QStringLiteral("MainForm"));
    setFixedSize(layout::kWindowWidth, layout::kWindowHeight);
    QIcon icon;
    for (int size : kIconSizes)
        icon.addFile(resource(QStringLiteral("icon_%1.png").arg(size)), QSize(size, size));
    setWindowIcon(icon);
    // The window's own texts are black on its light pictures, whatever the desktop's theme.
    setTextColour(this, layout::kTextColour);

    m_transport = new FeedTransport(m_options.address, this);
    m_transport->setLimits(m_options.transportLimits);
    connect(m_transport, &FeedTransport::finished, this, &TMainForm::feedFinished);

    Timer1 = new QTimer(this);
    Timer1->setObjectName(QStringLiteral("Timer1"));
    Timer1->setInterval(m_options.updateIntervalMs);
    connect(Timer1, &QTimer::timeout, this, &TMainForm::Timer1Timer);
    Timer2 = new QTimer(this);
    Timer2->setObjectName(QStringLiteral("Timer2"));
    Timer2->setInterval(kIndicatorIntervalMs);
    connect(Timer2, &QTimer::timeout, this, &TMainForm::Timer2Timer);

    buildWindow();

    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect free = screen->availableGeometry();
        move(std::max(free.left(), free.center().x() - width() / 2),
             std::max(free.top(), free.center().y() - height() / 2));
    }

    FormCreate();
}

TMainForm::~TMainForm() {
    m_transport->abort();
    // Destroying a shown window hides it, and the balance box, losing the focus then, would
    // commit an unfinished edit into this half-destroyed window.
    NumberBox_AccountBalance->disconnect(this);
}

void TMainForm::buildWindow() {
    using namespace layout;
    Image_Main = makePicture(this, QStringLiteral("Image_Main"), QStringLiteral("background.svg"),
                             QRect(0, 0, kWindowWidth, kWindowHeight));
    QWidget* main = Image_Main;

    for (int row = 1; row <= kRows; ++row)
        buildRow(row);

    Image_Logo = makePicture(main, QStringLiteral("Image_Logo"), QStringLiteral("logo.svg"), kLogo);
    Image_Logo->setCursor(Qt::PointingHandCursor);
    connect(Image_Logo, &Picture::clicked, this, &TMainForm::Image_LogoClick);

    Text_Help = new TextElement(QStringLiteral("Help"), kLinkFontSize, main);
    Text_Help->setObjectName(QStringLiteral("Text_Help"));
    Text_Help->setGeometry(kTextHelp);
    setTextColour(Text_Help, kSnow);
    Text_Help->setCursor(Qt::PointingHandCursor);
    connect(Text_Help, &TextElement::clicked, this, &TMainForm::Text_HelpClick);

    Label_Separator1 = makeLabel(main, QStringLiteral("Label_Separator1"), QStringLiteral("|"),
                                 kLinkFontSize, kSeparator);
    Label_Separator1->adjustSize(); // sized to its text
    Label_Separator1->move(kSeparator.topLeft());

    Text_Contact = new TextElement(QStringLiteral("Contact"), kLinkFontSize, main);
    Text_Contact->setObjectName(QStringLiteral("Text_Contact"));
    Text_Contact->setGeometry(kTextContact);
    setTextColour(Text_Contact, kSnow);
    Text_Contact->setCursor(Qt::PointingHandCursor);
    connect(Text_Contact, &TextElement::clicked, this, &TMainForm::Text_ContactClick);

    NumberBox_AccountBalance = makeNumberBox(main, QStringLiteral("NumberBox_AccountBalance"),
                                             kAccountBalance, kInitialAccountBalance);
    connect(NumberBox_AccountBalance, &NumberBox::changed, this,
            &TMainForm::NumberBox_AccountBalanceChange);

    Image_BannerRight = makePicture(main, QStringLiteral("Image_BannerRight"),
                                    QStringLiteral("banner.svg"), kBanner);
    Image_BannerRight->setCursor(Qt::PointingHandCursor);
    connect(Image_BannerRight, &Picture::clicked, this, &TMainForm::Image_BannerRightClick);

    for (int level = 1; level <= kRiskLevels; ++level) {
        const ButtonStyle style =
            level <= 3 ? ButtonStyle::Button1Style1 : ButtonStyle::Button2Style1;
        auto* button = new StyledButton(QString::number(level), style, main);
        button->setObjectName(QStringLiteral("Button_Risk%1").arg(level));
        button->setGeometry(riskBox(level));
        button->setChecked(level == 1);
        connect(button, &QPushButton::clicked, this,
                kRiskClicks[static_cast<std::size_t>(level - 1)]);
        Button_Risk[static_cast<std::size_t>(level - 1)] = button;
    }

    NumberBox_TradeSize =
        makeNumberBox(main, QStringLiteral("NumberBox_TradeSize"), kTradeSize, kInitialTradeSize);
    NumberBox_TradeSize->setReadOnly(true);

    Button_AlertOn = new StyledButton(QStringLiteral("On"), ButtonStyle::Button1Style1, main);
    Button_AlertOn->setObjectName(QStringLiteral("Button_AlertOn"));
    Button_AlertOn->setGeometry(kAlertOn);
    Button_AlertOn->setChecked(true);
    connect(Button_AlertOn, &QPushButton::clicked, this, &TMainForm::Button_AlertOnClick);
    Button_AlertOff = new StyledButton(QStringLiteral("Off"), ButtonStyle::Button2Style1, main);
    Button_AlertOff->setObjectName(QStringLiteral("Button_AlertOff"));
    Button_AlertOff->setGeometry(kAlertOff);
    connect(Button_AlertOff, &QPushButton::clicked, this, &TMainForm::Button_AlertOffClick);

    for (int n = 1; n <= kPairsSteps; ++n) {
        const auto i = static_cast<std::size_t>(n - 1);
        Image_Pairs_OFF[i] = makePicture(main, QStringLiteral("Image_Pairs_%1_OFF").arg(n),
                                         QStringLiteral("pairs_%1_off.svg").arg(n), pairsBox(n));
        Image_Pairs_OFF[i]->setCursor(Qt::PointingHandCursor);
        connect(Image_Pairs_OFF[i], &Picture::clicked, this, [this, n] { setPairs(n); });
    }
    // Each marker lies above its segment and takes the clicks of its place.
    for (int n = 1; n <= kPairsSteps; ++n) {
        const auto i = static_cast<std::size_t>(n - 1);
        Image_Pairs_ON[i] = makePicture(main, QStringLiteral("Image_Pairs_%1_ON").arg(n),
                                        QStringLiteral("pairs_%1_on.svg").arg(n), pairsBox(n));
        Image_Pairs_ON[i]->setVisible(n == kPairsSteps);
        Image_Pairs_ON[i]->raise();
    }

    Image_Switch_Stocks = makePicture(main, QStringLiteral("Image_Switch_Stocks"),
                                      QStringLiteral("switch_stocks.svg"), kSwitch);
    Image_Switch_Stocks->setCursor(Qt::PointingHandCursor);
    Image_Switch_Stocks->hide();
    connect(Image_Switch_Stocks, &Picture::clicked, this, &TMainForm::Image_Switch_StocksClick);
    Image_Switch_Currencies = makePicture(main, QStringLiteral("Image_Switch_Currencies"),
                                          QStringLiteral("switch_currencies.svg"), kSwitch);
    Image_Switch_Currencies->setCursor(Qt::PointingHandCursor);
    connect(Image_Switch_Currencies, &Picture::clicked, this,
            &TMainForm::Image_Switch_CurrenciesClick);

    Text_message = new TextElement(QString::fromLatin1(kMessageText), kLinkFontSize, main);
    Text_message->setObjectName(QStringLiteral("Text_message"));
    Text_message->setGeometry(kTextMessage);
    setTextColour(Text_message, kOrange);

    Memo_trade_log = new QPlainTextEdit(main);
    Memo_trade_log->setObjectName(QStringLiteral("Memo_trade_log"));
    Memo_trade_log->setGeometry(kTradeLog);
    Memo_trade_log->setReadOnly(true);
    Memo_trade_log->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo_trade_log->setUndoRedoEnabled(false);

    Text1 = new TextElement(QString::fromLatin1(kSearching), kBoardFontSize, this);
    Text1->setObjectName(QStringLiteral("Text1"));
    Text1->setGeometry(kText1);
    Text1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    Text1->setProperty("tag", m_text1Tag);
    setTextColour(Text1, kWhiteSmoke);
    Text1->raise();

    buildPanel();
}

void TMainForm::buildRow(int row) {
    using namespace layout;
    const auto r = static_cast<std::size_t>(row - 1);
    QWidget* main = Image_Main;

    Label_Pair[r] = makeLabel(main, QStringLiteral("Label_Pair%1").arg(row), QString(),
                              kBoardFontSize, rowBox(row, kPairX, kPairWidth));
    Label_Trend[r] = makeLabel(main, QStringLiteral("Label_Trend%1").arg(row), QString(),
                               kBoardFontSize, rowBox(row, kTrendX, kTrendWidth));
    for (int k = 1; k <= kCriteria; ++k) {
        auto* cross = makePicture(main, QStringLiteral("Image%1_Criteria%2_false").arg(row).arg(k),
                                  QStringLiteral("cross.svg"), criterionBox(row, k));
        cross->hide();
        Image_Criteria_false[r][static_cast<std::size_t>(k - 1)] = cross;
    }
    for (int k = 1; k <= kCriteria; ++k) {
        auto* tick = makePicture(main, QStringLiteral("Image%1_Criteria%2_true").arg(row).arg(k),
                                 QStringLiteral("tick.svg"), criterionBox(row, k));
        tick->hide();
        tick->raise();
        Image_Criteria_true[r][static_cast<std::size_t>(k - 1)] = tick;
    }
    Label_Signal[r] =
        makeLabel(main, QStringLiteral("Label_Signal%1").arg(row), QString::fromLatin1(kNoTrade),
                  kBoardFontSize, rowBox(row, kSignalX, kSignalWidth));
    Image_HideCriteriaRow[r] = makePicture(main, QStringLiteral("Image_HideCriteriaRow%1").arg(row),
                                           QStringLiteral("row_cover.svg"), coverBox(row));
    Image_HideCriteriaRow[r]->hide();
    Image_HideCriteriaRow[r]->raise();
}

void TMainForm::buildPanel() {
    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(layout::kPanel1);
    Panel1->setFrameShape(QFrame::StyledPanel);
    Panel1->setFrameShadow(QFrame::Raised);
    Panel1->setAutoFillBackground(true);
    Label1 = makeLabel(Panel1, QStringLiteral("Label1"), QString::fromLatin1(kSwitchingNotice),
                       layout::kNoticeFontSize, QRect(QPoint(0, 0), layout::kPanel1.size()));
    Panel1->hide();
    Panel1->raise();
}

void TMainForm::FormCreate() {
    setWindowTitle(QString::fromLatin1(kCaption));
    QCoreApplication::setApplicationName(windowTitle());
    setAlert(true);
    setRisk(1);
    setPage(1);
    setPairs(6);
    Image_Switch_Stocks->hide();
    Image_Switch_Currencies->show();
    Panel1->hide();
    Timer2->start();
    // The update period runs from the end of the first update, as it does after a switch: a
    // slow first answer does not shorten the wait for the second.
    m_firstUpdateOut = true;
    DoTimer();
}

void TMainForm::Timer1Timer() {
    DoTimer();
}

void TMainForm::DoTimer() {
    if (m_closed) return;
    if (m_requestOut) {
        // Never two at once: however many calls come while a request is out, one update
        // follows it.
        m_followUpOwed = true;
        return;
    }
    m_requestOut = true;
    ++m_updatesStarted;
    setWindowTitle(QString::fromLatin1(kCaptionUpdating));
    // The transport refuses only while busy, which m_requestOut rules out; should it refuse,
    // the update ends as a failed one.
    if (!tl_x(true)) feedFinished(QByteArray());
}

bool TMainForm::tl_x(bool KeepAlive) {
    // Set before the window was made; set again only if something changed it since, since
    // changing the locale while the network and sound threads run is unsafe.
    useDotDecimalSeparator();
    const std::int64_t stamp = feed::requestStamp(feed::localNow());
    return m_transport->HttpGetText(m_options.address.tail(stamp), KeepAlive);
}

void TMainForm::feedFinished(const QByteArray& text) {
    m_requestOut = false;
    ++m_updatesFinished;
    setWindowTitle(QString::fromLatin1(kCaption));
    noteFeed(applyMessage(text));
    if (std::exchange(m_firstUpdateOut, false) && !m_closed && !isSwitching()) Timer1->start();
    endSwitchIfDone();
    emit updateFinished();
    if (m_followUpOwed && !m_closed) {
        m_followUpOwed = false;
        DoTimer();
    }
}

bool TMainForm::applyMessage(const QByteArray& text) {
    m_lastChanges = 0;
    const feed::ParsedMessage message =
        feed::parseMessage(std::string_view(text.constData(), static_cast<size_t>(text.size())));
    if (!message.tagged) return false;
    // Only the records that decide a row or the log reach the window: a message that repeats
    // records thousands of times costs no more widget work than the service's own. The changes
    // are those of the walk through every record.
    std::array<feed::Signal, layout::kRows> shown{};
    for (std::size_t r = 0; r < shown.size(); ++r)
        shown[r] = shownSignal(Label_Signal[r]->text());
    const feed::DecisiveRecords decisive =
        feed::findDecisiveRecords(message.records, m_state.CurrentPage, m_state.PairsCount, shown);
    for (const std::size_t i : decisive.indexes) {
        const feed::FeedRecord& r = message.records[i];
        setCriteria(fromBytes(r.symbol), fromBytes(r.c1), fromBytes(r.c2), fromBytes(r.c3),
                    fromBytes(r.c4), fromBytes(r.c5), fromBytes(r.c6));
    }
    m_lastChanges = decisive.signalChanges;
    if (m_lastChanges > 0) SoundAlert();
    return true;
}

void TMainForm::setPage(int Page) {
    Page = std::clamp(Page, feed::kCurrencyPage, feed::kStockPage);
    m_state.CurrentPage = Page;
    for (int row = 1; row <= layout::kRows; ++row) {
        const std::string_view name = feed::instrumentAt(Page, row).displayName;
        Label_Pair[static_cast<std::size_t>(row - 1)]->setText(fromBytes(name));
    }
}

void TMainForm::setPairs(int N) {
    N = std::clamp(N, 1, layout::kRows);
    m_state.PairsCount = N;
    for (int i = 1; i <= layout::kRows; ++i) {
        const auto r = static_cast<std::size_t>(i - 1);
        Image_Pairs_ON[r]->setVisible(i == N);
        Label_Pair[r]->setVisible(i <= N);
        Label_Trend[r]->setVisible(i <= N);
        Label_Signal[r]->setVisible(i <= N);
        Image_HideCriteriaRow[r]->setVisible(i > N);
    }
}

int TMainForm::setCriteria(const QString& symbol, const QString& c1, const QString& c2,
                           const QString& c3, const QString& c4, const QString& c5,
                           const QString& c6) {
    int page = 0;
    int row = -1;
    if (const auto instrument = findInstrument(symbol)) {
        page = instrument->page;
        row = instrument->row;
    } else if (isTradeLog(symbol)) {
        setTradeLog(c1);
    }
    if (row > m_state.PairsCount) row = -1;
    if (page != m_state.CurrentPage || row == -1) return 0;

    const QString one = QStringLiteral("1");
    const std::array<const QString*, layout::kCriteria> criteria{&c1, &c2, &c3, &c4, &c5};
    for (int k = 1; k <= layout::kCriteria; ++k)
        setCriteriaImage(row, k, *criteria[static_cast<std::size_t>(k - 1)] == one);

    const auto r = static_cast<std::size_t>(row - 1);
    const char* trend = c3 == one ? kTrendUp : c4 == one ? kTrendDown : kTrendNone;
    Label_Trend[r]->setText(QString::fromLatin1(trend));

    QLabel* signal = Label_Signal[r];
    const QString before = signal->text();
    const char* now = c6 == one ? kCall : c6 == QStringLiteral("2") ? kPut : kNoTrade;
    signal->setText(QString::fromLatin1(now));
    return signal->text() != before ? 1 : 0;
}

void TMainForm::setCriteriaImage(int row_index, int crit_index, bool b) {
    if (row_index < 1 || row_index > layout::kRows || crit_index < 1 ||
        crit_index > layout::kCriteria)
        return;
    const auto r = static_cast<std::size_t>(row_index - 1);
    const auto k = static_cast<std::size_t>(crit_index - 1);
    Image_Criteria_true[r][k]->setVisible(b);
    Image_Criteria_false[r][k]->setVisible(!b);
}

void TMainForm::setTradeLog(const QString& text) {
    const QByteArray bytes = text.toLatin1();
    QStringList lines;
    for (const std::string& line : feed::SplitFields(
             feed::kLogLineSeparator,
             std::string_view(bytes.constData(), static_cast<size_t>(bytes.size())), kMaxLogLines))
        lines << fromBytes(std::string_view(line).substr(0, kMaxLogLineChars));
    // The log is often the one already shown (the service builds a message once a minute,
    // the board asks every period); laying the same text out again is most of an update's cost.
    const QString shown = lines.join(QLatin1Char('\n'));
    if (shown != Memo_trade_log->toPlainText()) Memo_trade_log->setPlainText(shown);
    // Back to the first line, also after the user scrolled.
    Memo_trade_log->moveCursor(QTextCursor::Start);
    Memo_trade_log->verticalScrollBar()->setValue(0);
    Memo_trade_log->horizontalScrollBar()->setValue(0);
}

void TMainForm::setAlert(bool Alert) {
    m_state.AlertEnabled = Alert;
    Button_AlertOn->setChecked(m_state.AlertEnabled);
    Button_AlertOff->setChecked(!m_state.AlertEnabled);
}

void TMainForm::SoundAlert() {
    if (!m_state.AlertEnabled) return;
    m_alertPlayer->play();
}

void TMainForm::setRisk(int Risk) {
    m_state.RiskLevel = clampRiskLevel(Risk);
    const long double amount = tradeAmount(NumberBox_AccountBalance->value(), m_state.RiskLevel);
    NumberBox_TradeSize->handText(QString::fromStdString(tradeSizeText(amount)));
    for (int level = 1; level <= layout::kRiskLevels; ++level)
        Button_Risk[static_cast<std::size_t>(level - 1)]->setChecked(level == m_state.RiskLevel);
}

void TMainForm::NumberBox_AccountBalanceChange() {
    setRisk(m_state.RiskLevel);
}

void TMainForm::Timer2Timer() {
    // A dead feed's statement stays until a message arrives; the dots wait with it.
    if (isFeedDead()) return;
    if (m_text1Tag > kIndicatorMaxDots) m_text1Tag = 0;
    m_indicatorText = QString::fromLatin1(kSearchingWord) + QString(m_text1Tag, QLatin1Char('.'));
    Text1->setText(m_indicatorText);
    ++m_text1Tag;
    Text1->setProperty("tag", m_text1Tag);
}

void TMainForm::noteFeed(bool tagged) {
    const bool wasDead = isFeedDead();
    m_missedUpdates = tagged ? 0 : std::min(m_missedUpdates + 1, kDeadFeedUpdates);
    if (isFeedDead() != wasDead) showFeedDead(isFeedDead());
}

void TMainForm::showFeedDead(bool dead) {
    const QRect place = layout::kText1;
    if (dead) {
        const QString text = QString::fromLatin1(kNoSignalFeed);
        Text1->setText(text);
        // The statement is wider than the dots' place: it grows to the left, into the empty
        // part of the log's header band, keeping its right edge.
        const int width = std::max(place.width(), Text1->fontMetrics().horizontalAdvance(text));
        Text1->setGeometry(place.x() + place.width() - width, place.y(), width, place.height());
    } else {
        Text1->setText(m_indicatorText);
        Text1->setGeometry(place);
    }
    setTextColour(Text1, dead ? layout::kOrangeRed : layout::kWhiteSmoke);
    for (QLabel* signal : Label_Signal)
        setTextColour(signal, dead ? layout::kStaleSignalColour : layout::kTextColour);
}

void TMainForm::Image_Switch_CurrenciesClick() {
    if (isSwitching()) {
        m_queuedPage = feed::kStockPage;
        return;
    }
    beginSwitch(feed::kStockPage);
}

void TMainForm::Image_Switch_StocksClick() {
    if (isSwitching()) {
        m_queuedPage = feed::kCurrencyPage;
        return;
    }
    beginSwitch(feed::kCurrencyPage);
}

void TMainForm::beginSwitch(int page) {
    const bool toStocks = page == feed::kStockPage;
    Picture* shown = toStocks ? Image_Switch_Stocks : Image_Switch_Currencies;
    (toStocks ? Image_Switch_Currencies : Image_Switch_Stocks)->hide();
    shown->show();
    shown->setCursor(Qt::WaitCursor);
    Label1->setText(QString::fromLatin1(toStocks ? kSwitchingToStocks : kSwitchingToCurrencies));
    Panel1->show();
    // Painted here and now, without dispatching waiting events inside this handler: the update
    // does not block, so the event loop keeps the notice drawn while the request is out, and
    // an answer that comes at once cannot take it down before it was ever drawn.
    Panel1->repaint();
    setPage(page);
    Timer1->stop();
    // The switch's own update is the next one to start: at once, or after the one still out.
    m_switchUpdate = m_updatesStarted + 1;
    DoTimer();
    endSwitchIfDone();
}

void TMainForm::endSwitchIfDone() {
    if (!isSwitching() || m_updatesFinished < m_switchUpdate) return;
    m_switchUpdate = 0;
    // The update period starts again from the switch's own update.
    if (!m_closed) Timer1->start();
    Panel1->hide();
    const bool onStocks = m_state.CurrentPage == feed::kStockPage;
    (onStocks ? Image_Switch_Stocks : Image_Switch_Currencies)->setCursor(Qt::PointingHandCursor);
    // A click during the switch asked for a page: go there now, if it is not this one.
    const int queued = std::exchange(m_queuedPage, 0);
    if (queued != 0 && queued != m_state.CurrentPage && !m_closed) beginSwitch(queued);
}

void TMainForm::Image_LogoClick() {
    openLink(m_options.siteUrl);
}

void TMainForm::Text_HelpClick() {
    openLink(m_options.siteUrl + QLatin1String(kHelpPage));
}

void TMainForm::Text_ContactClick() {
    openLink(m_options.siteUrl + QLatin1String(kContactPage));
}

void TMainForm::Image_BannerRightClick() {
    openLink(m_options.partnerUrl + QLatin1String(kPartnerPath) + m_options.partnerId +
             QLatin1Char('/'));
}

void TMainForm::closeEvent(QCloseEvent* event) {
    // An update still out ends here; its reply, if any, is never applied.
    m_closed = true;
    Timer1->stop();
    Timer2->stop();
    m_transport->abort();
    m_followUpOwed = false;
    if (m_requestOut) {
        m_requestOut = false;
        setWindowTitle(QString::fromLatin1(kCaption));
    }
    event->accept();
}

} // namespace zentravo::board
