#pragma once
// The board window: six rows of criteria, trend and signal for the selected page, the trade
// log, the alert switch, the money-management calculator and the links, refreshed from the
// signal service every update period. Its methods are the board's named steps; Ui::TMainForm
// builds the elements and UpdateCycle orders the updates and the market switch.

#include "alert_player.h"
#include "board_options.h"
#include "board_texts.h"
#include "feed/record.h"
#include "rules/board_state.h"
#include "rules/update_cycle.h"

#include <QString>
#include <QWidget>

#include <memory>
#include <string_view>

class QTimer;

namespace zentravo::board {

class FeedTransport;
namespace Ui {
class TMainForm;
}

// Timer2: the activity indicator's step.
inline constexpr int kIndicatorIntervalMs = 1000;
inline constexpr int kIndicatorFirstTag = 3;
inline constexpr int kIndicatorMaxDots = 3;

class TMainForm : public QWidget, private UpdateClock, private UpdateTransport, private UpdateView {
    Q_OBJECT
public:
    // Builds the window and runs FormCreate, which starts the first update; the caller shows
    // the window at once.
    explicit TMainForm(const BoardOptions& options = {}, QWidget* parent = nullptr);
    ~TMainForm() override;

    const BoardState& state() const { return m_state; }
    // True exactly while a request to the service is out.
    bool isUpdating() const { return m_cycle.isUpdating(); }
    int updatesStarted() const { return m_cycle.updatesStarted(); }
    int updatesFinished() const { return m_cycle.updatesFinished(); }
    // Rows whose signal text the last applied message changed (0 for a rejected message).
    int changesOfLastUpdate() const { return m_lastChanges; }
    // True while the market switch waits for its own update to end.
    bool isSwitching() const { return m_cycle.isSwitching(); }
    // True after kDeadFeedUpdates updates in a row without a tagged message.
    bool isFeedDead() const { return m_cycle.isFeedDead(); }

    void FormCreate();
    // One update: starts the request and returns; the reply is applied when it arrives. Called
    // while a request is out, it owes one follow-up update instead (many calls, one follow-up).
    void DoTimer();
    // Starts the request of one update with the current stamp; false if one is already out.
    bool tl_x(bool KeepAlive);

    void setPage(int Page);
    void setPairs(int N);
    // Applies one record (its symbol and c1 ... c6): the row it sets, or the trade log; 1 if
    // the row's signal changed, else 0.
    int setCriteria(const feed::FeedRecord& record);
    void setCriteriaImage(int row_index, int crit_index, bool b);

    void setAlert(bool Alert);
    void SoundAlert();
    void setRisk(int Risk);

    // What an update does with a reply's text: its records applied to the rows and the log,
    // the alert asked for if a signal changed. False if it was no message (no version tag).
    // Public for the benchmarks, which time it without a network in between.
    bool applyMessage(std::string_view text) override;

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
    void Image_LogoClick() { openLink(Link::Home); }
    void Text_HelpClick() { openLink(Link::Help); }
    void Text_ContactClick() { openLink(Link::Contact); }
    void Image_BannerRightClick() { openLink(Link::PartnerSignUp); }

signals:
    // A request ended and its reply, if any, was applied.
    void updateFinished();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void connectElements();
    void setTradeLog(std::string_view log);
    // Row index `r` shows `row` from now on; drawn and kept.
    void showRow(std::size_t r, const BoardRow& row);
    // One cell of row index `r`, drawn and kept.
    void showMark(std::size_t r, std::size_t k, Mark mark);
    // The signal label of row index `r` in grey or black as the state says, if it was not so
    // (`wasGrey`) before.
    void colourSignal(std::size_t r, bool wasGrey);
    void openLink(Link link);

    // The update cycle's hands: Timer1 is its clock, tl_x its request, and the window shows
    // what it does.
    void restartPeriod() override;
    void stopPeriod() override;
    bool startRequest() override;
    void abortRequest() override;
    void showUpdating(bool updating) override;
    void showFeedDead(bool dead) override;
    void showSwitching(int page) override;
    void showSwitched(int page) override;
    void updateEnded() override;

    BoardOptions m_options;
    BoardState m_state;
    std::unique_ptr<Ui::TMainForm> ui;
    FeedTransport* m_transport = nullptr;
    UpdateCycle m_cycle{*this, *this, *this};
    int m_lastChanges = 0;
    int m_text1Tag = kIndicatorFirstTag;
    QString m_indicatorText; // what Text1 says while the feed is live
    std::shared_ptr<AlertPlayer> m_alertPlayer;
    QTimer* Timer1 = nullptr;
    QTimer* Timer2 = nullptr;
};

} // namespace zentravo::board
