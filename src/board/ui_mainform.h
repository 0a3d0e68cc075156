#pragma once
// The board window's elements, as a uic form class builds them: setupUi creates each element
// with its given name, place, font, colour and first state, and holds it; the window keeps
// only behaviour. Row elements are also held in arrays indexed by row and criterion.

#include "window_layout.h"

#include <array>

class QFrame;
class QLabel;
class QPlainTextEdit;
class QWidget;

namespace zentravo::board {

class NumberBox;
class Picture;
class StyledButton;
class TextElement;

namespace Ui {

class TMainForm {
public:
    // Builds every element on `form` and gives the window its name, size, icon and
    // frame (fitted_window.h places it).
    void setupUi(QWidget* form);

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

private:
    void setupRow(int row);
    void setupPanel(QWidget* form);
};

} // namespace Ui
} // namespace zentravo::board
