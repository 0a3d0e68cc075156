#pragma once
// The board window: six rows of criteria, trend and signal for the selected page, the trade
// log, the alert switch, the money-management calculator and the links, refreshed from the
// signal service every update period. Every element carries its given name as objectName.

#include "alert_player.h"
#include "board_options.h"
#include "window_layout.h"

#include <QByteArray>
#include <QString>
#include <QWidget>

#include <array>
#include <memory>

class QFrame;
class QLabel;
class QPlainTextEdit;
class QTimer;

namespace zentravo::board {

class FeedTransport;
class NumberBox;
class Picture;
class StyledButton;
class TextElement;

inline constexpr char kCaption[] = "Zentravo";
inline constexpr char kCaptionUpdating[] = "Zentravo - updating ...";
inline constexpr char kNoTrade[] = "NO TRADE";
inline constexpr char kCall[] = "CALL";
inline constexpr char kPut[] = "PUT";
inline constexpr char kTrendUp[] = "UP";
inline constexpr char kTrendDown[] = "DOWN";
inline constexpr char kTrendNone[] = "N/A";
inline constexpr char kSearching[] = "Searching ...";
inline constexpr char kSearchingWord[] = "Searching";
inline constexpr char kNoSignalFeed[] = "No signal feed";
inline constexpr char kSwitchingNotice[] = "Switching to ...";
inline constexpr char kSwitchingToStocks[] = "Switching to Stocks ...";
inline constexpr char kSwitchingToCurrencies[] = "Switching to Currencies ...";
inline constexpr char kMessageText[] =
    "Trades only valid if there is less than 10 minutes until the option is locked";
// Timer2: the activity indicator's step.
inline constexpr int kIndicatorIntervalMs = 1000;
inline constexpr int kIndicatorFirstTag = 3;
inline constexpr int kIndicatorMaxDots = 3;
// The trade log box shows at most this many lines, the first ones of the log (the service sends
// its tally and then the trades, newest first; 51 lines in all), and of each line at most this
// many characters (the service's lines are under 100). Longer logs and lines are cut: laying
// out tens of thousands of lines, or one line of 64 000 characters, stalls the window.
inline constexpr int kMaxLogLines = 500;
inline constexpr int kMaxLogLineChars = 1000;
// The feed counts as dead once this many updates in a row, three update periods at the timer's
// pace, ended without a message bearing the version tag (no answer, an error, or an untagged
// text); the next tagged message brings it back.
inline constexpr int kDeadFeedUpdates = 3;

// One set of values for the window; all zero until FormCreate sets them.
struct BoardState {
    int CurrentPage = 0; // 1 currencies, 2 stocks
    int PairsCount = 0;  // rows shown, 1..6
    int RiskLevel = 0;   // 1..5
    bool AlertEnabled = false;
};

class TMainForm : public QWidget {
    Q_OBJECT
public:
    // Builds the window and runs FormCreate, which starts the first update; the caller shows
    // the window at once.
    explicit TMainForm(const BoardOptions& options = {}, QWidget* parent = nullptr);
    ~TMainForm() override;

    const BoardState& state() const { return m_state; }
    // True exactly while a request to the service is out.
    bool isUpdating() const { return m_requestOut; }
    int updatesStarted() const { return m_updatesStarted; }
    int updatesFinished() const { return m_updatesFinished; }
    // Rows whose signal text the last applied message changed (0 for a rejected message).
    int changesOfLastUpdate() const { return m_lastChanges; }
    // True while the market switch waits for its own update to end.
    bool isSwitching() const { return m_switchUpdate != 0; }
    // True after kDeadFeedUpdates updates in a row without a tagged message.
    bool isFeedDead() const { return m_missedUpdates >= kDeadFeedUpdates; }

    void FormCreate();
    // One update: starts the request and returns; the reply is applied when it arrives. Called
    // while a request is out, it owes one follow-up update instead (many calls, one follow-up).
    void DoTimer();
    // Starts the request of one update with the current stamp; false if one is already out.
    bool tl_x(bool KeepAlive);

    void setPage(int Page);
    void setPairs(int N);
    // Applies one record; 1 if the row's signal text changed, else 0.
    int setCriteria(const QString& symbol, const QString& c1, const QString& c2, const QString& c3,
                    const QString& c4, const QString& c5, const QString& c6);
    void setCriteriaImage(int row_index, int crit_index, bool b);

    void setAlert(bool Alert);
    void SoundAlert();
    void setRisk(int Risk);

    // What an update does with a descrambled reply: its records applied to the rows and the
    // log, the alert asked for if a signal changed. False if it was no message (no version
    // tag). Public for the benchmarks, which time it without a network in between.
    bool applyMessage(const QByteArray& text);

public slots:
    void Timer1Timer();
    void Timer2Timer();
    void Image_Pairs_1_OFFClick() { setPairs(1); }
    void Image_Pairs_2_OFFClick() { setPairs(2); }
    void Image_Pairs_3_OFFClick() { setPairs(3); }
    void Image_Pairs_4_OFFClick() { setPairs(4); }
    void Image_Pairs_5_OFFClick() { setPairs(5); }
    void Image_Pairs_6_OFFClick() { setPairs(6); }
    void Button_AlertOnClick() { setAlert(true); }
    void Button_AlertOffClick() { setAlert(false); }
    void Button_Risk1Click() { setRisk(1); }
    void Button_Risk2Click() { setRisk(2); }
    void Button_Risk3Click() { setRisk(3); }
    void Button_Risk4Click() { setRisk(4); }
    void Button_Risk5Click() { setRisk(5); }
    void NumberBox_AccountBalanceChange();
    void Image_Switch_CurrenciesClick();
    void Image_Switch_StocksClick();
    void Image_LogoClick();
    void Text_HelpClick();
    void Text_ContactClick();
    void Image_BannerRightClick();

signals:
    // A request ended and its reply, if any, was applied.
    void updateFinished();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildWindow();
    void buildRow(int row);
    void buildPanel();
    void feedFinished(const QByteArray& text);
    void setTradeLog(const QString& text);
    // The market switch to `page`, its notice up until the update it runs has ended.
    void beginSwitch(int page);
    void endSwitchIfDone();
    // Whether the last kDeadFeedUpdates updates brought a tagged message, shown in Text1 and
    // the signal column.
    void noteFeed(bool tagged);
    void showFeedDead(bool dead);

    BoardOptions m_options;
    BoardState m_state;
    FeedTransport* m_transport = nullptr;
    bool m_requestOut = false;
    bool m_followUpOwed = false;
    bool m_firstUpdateOut = false;
    bool m_closed = false;
    int m_updatesStarted = 0;
    int m_updatesFinished = 0;
    int m_lastChanges = 0;
    int m_text1Tag = kIndicatorFirstTag;
    QString m_indicatorText; // what Text1 says while the feed is live
    int m_missedUpdates = 0; // updates in a row without a tagged message
    std::shared_ptr<AlertPlayer> m_alertPlayer;
    // The number of the market switch's own update (counted like updatesStarted), 0 when no
    // switch is on; and the page a click asked for meanwhile, 0 if none.
    int m_switchUpdate = 0;
    int m_queuedPage = 0;

    Picture* Image_Main = nullptr;
    std::array<QLabel*, layout::kRows> Label_Pair{};
    std::array<QLabel*, layout::kRows> Label_Trend{};
    std::array<QLabel*, layout::kRows> Label_Signal{};
    std::array<std::array<Picture*, layout::kCriteria>, layout::kRows> Image_Criteria_true{};
    std::array<std::array<Picture*, layout::kCriteria>, layout::kRows> Image_Criteria_false{};
    std::array<Picture*, layout::kRows> Image_HideCriteriaRow{};
    std::array<Picture*, layout::kPairsSteps> Image_Pairs_OFF{};
    std::array<Picture*, layout::kPairsSteps> Image_Pairs_ON{};
    std::array<StyledButton*, layout::kRiskLevels> Button_Risk{};
    StyledButton* Button_AlertOn = nullptr;
    StyledButton* Button_AlertOff = nullptr;
    Picture* Image_Logo = nullptr;
    TextElement* Text_Help = nullptr;
    QLabel* Label_Separator1 = nullptr;
    TextElement* Text_Contact = nullptr;
    Picture* Image_BannerRight = nullptr;
    NumberBox* NumberBox_AccountBalance = nullptr;
    NumberBox* NumberBox_TradeSize = nullptr;
    Picture* Image_Switch_Stocks = nullptr;
    Picture* Image_Switch_Currencies = nullptr;
    TextElement* Text_message = nullptr;
    QPlainTextEdit* Memo_trade_log = nullptr;
    TextElement* Text1 = nullptr;
    QFrame* Panel1 = nullptr;
    QLabel* Label1 = nullptr;
    QTimer* Timer1 = nullptr;
    QTimer* Timer2 = nullptr;
};

} // namespace zentravo::board
