/*
 * Builds the whole board window in its first state: setupUi readies the form, lays the background
 * picture over it and fills that picture with the rows, links, boxes, buttons and log. Places come
 * from window_layout.h, files from the program's resources. Widgets belong to their Qt parents, so
 * the pointers held here are valid only while the form lives. Siblings stack in the order they are
 * made unless raised, so creation order matters wherever two share a place. No signals are
 * connected here.
 */
#include "ui_mainform.h"

#include "board_texts.h"
#include "button_style.h"
#include "number_box.h"
#include "picture.h"
#include "rules/trade_size.h"
#include "text_element.h"

#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>

namespace zentravo::board::Ui {

namespace {

using namespace layout;

// CustomizeWindowHint drops the default caption buttons, so just those named here appear. Maximize
// is left out, in keeping with the fixed size setupUi gives the form.
constexpr Qt::WindowFlags kWindowFlags = Qt::Window | Qt::CustomizeWindowHint |
                                         Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                                         Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;
// Each size needs its own resource file, named by the number: 16 loads icon_16.png.
constexpr int kIconSizes[] = {16, 24, 32, 48, 64};
// Risk levels up to this one have the green button style, the others the orange red one.
constexpr int kLastGreenRiskLevel = 3;

QString resource(const QString& name) {
    return QStringLiteral(":/zentravo/") + name;
}

// A board label: bold, one line, plain text.
QLabel* makeLabel(QWidget* parent, const QString& name, const QString& text, int pixelSize,
                  const QRect& box) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    // Set before the text, so that markup characters in a text are shown as they stand and not
    // taken as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(false);
    label->setFont(boldFont(pixelSize));
    label->setGeometry(box);
    return label;
}

Picture* makePicture(QWidget* parent, const QString& name, const QString& file, const QRect& box) {
    auto* picture = new Picture(resource(file), parent);
    picture->setObjectName(name);
    picture->setGeometry(box);
    return picture;
}

// A picture that opens something when clicked.
Picture* makeClickablePicture(QWidget* parent, const QString& name, const QString& file,
                              const QRect& box) {
    Picture* picture = makePicture(parent, name, file, box);
    picture->setCursor(Qt::PointingHandCursor);
    return picture;
}

// The Help and Contact links of the header band.
TextElement* makeLink(QWidget* parent, const QString& name, const char* text, const QRect& box) {
    auto* link = new TextElement(QString::fromLatin1(text), kLinkFontSize, parent);
    link->setObjectName(name);
    link->setGeometry(box);
    // Comes after the link has its parent: setTextColour starts from the palette the link has then
    // and changes only the text colour.
    setTextColour(link, kSnow);
    link->setCursor(Qt::PointingHandCursor);
    return link;
}

// Leaves read-only to the caller, which sets it for the trade size box alone.
NumberBox* makeNumberBox(QWidget* parent, const QString& name, const QRect& box, float value) {
    auto* numberBox = new NumberBox(parent);
    numberBox->setObjectName(name);
    numberBox->setNumberFont(boldFont(kNumberBoxFontSize));
    numberBox->setAlignment(Qt::AlignCenter);
    numberBox->setGeometry(box);
    numberBox->setValue(value);
    return numberBox;
}

StyledButton* makeButton(QWidget* parent, const QString& name, const QString& caption,
                         ButtonStyle style, const QRect& box) {
    auto* button = new StyledButton(caption, style, parent);
    button->setObjectName(name);
    button->setGeometry(box);
    return button;
}

} // namespace

// Call it once, before the form is shown: setting window flags hides a visible window, and a
// second call would build a second set of elements over the first.
void TMainForm::setupUi(QWidget* form) {
    form->setObjectName(QStringLiteral("MainForm"));
    form->setWindowFlags(kWindowFlags);
    form->setFixedSize(kWindowWidth, kWindowHeight);
    // Read as the PNGs they are: a file of unnamed format would have Qt load every image
    // format plugin to ask each whether it reads it.
    QIcon icon;
    for (int size : kIconSizes)
        icon.addPixmap(QPixmap(resource(QStringLiteral("icon_%1.png").arg(size)), "PNG"));
    form->setWindowIcon(icon);
    // The window's own texts are black on its light pictures, its fields white, whatever the
    // desktop's theme.
    QPalette palette = boardPalette();
    palette.setColor(QPalette::WindowText, kTextColour);
    // Set on the form before its children are made, which inherit it; the links and the two
    // coloured texts then replace just their text colour.
    form->setPalette(palette);

    Image_Main = makePicture(form, QStringLiteral("Image_Main"), QStringLiteral("background.svg"),
                             QRect(0, 0, kWindowWidth, kWindowHeight));
    // Parent of nearly everything below. It sits at (0, 0) and fills the client area, so places
    // relative to it equal the window places of window_layout.h. It must exist before setupRow,
    // which uses it as parent too.
    QWidget* main = Image_Main;

    for (int row = 1; row <= kRows; ++row)
        setupRow(row);

    Image_Logo =
        makeClickablePicture(main, QStringLiteral("Image_Logo"), QStringLiteral("logo.svg"), kLogo);
    Text_Help = makeLink(main, QStringLiteral("Text_Help"), kHelpText, kTextHelp);
    Label_Separator1 =
        makeLabel(main, QStringLiteral("Label_Separator1"), QString::fromLatin1(kLinkSeparatorText),
                  kLinkFontSize, kSeparator);
    Label_Separator1->adjustSize(); // sized to its text
    Label_Separator1->move(kSeparator.topLeft());
    Text_Contact = makeLink(main, QStringLiteral("Text_Contact"), kContactText, kTextContact);

    NumberBox_AccountBalance = makeNumberBox(main, QStringLiteral("NumberBox_AccountBalance"),
                                             kAccountBalance, kInitialAccountBalance);
    Image_BannerRight = makeClickablePicture(main, QStringLiteral("Image_BannerRight"),
                                             QStringLiteral("banner.svg"), kBanner);

    // Levels count from 1, array slots from 0. Level 3 is the last green one; level 4 gets the
    // orange red style, slot 3 and x = 265. Only level 1 starts checked.
    for (int level = 1; level <= kRiskLevels; ++level) {
        const ButtonStyle style =
            level <= kLastGreenRiskLevel ? ButtonStyle::Button1Style1 : ButtonStyle::Button2Style1;
        StyledButton* button = makeButton(main, QStringLiteral("Button_Risk%1").arg(level),
                                          QString::number(level), style, riskBox(level));
        button->setChecked(level == kMinRiskLevel);
        Button_Risk[static_cast<std::size_t>(level - 1)] = button;
    }

    NumberBox_TradeSize =
        makeNumberBox(main, QStringLiteral("NumberBox_TradeSize"), kTradeSize, kInitialTradeSize);
    NumberBox_TradeSize->setReadOnly(true);

    Button_AlertOn =
        makeButton(main, QStringLiteral("Button_AlertOn"), QString::fromLatin1(kAlertOnText),
                   ButtonStyle::Button1Style1, kAlertOn);
    Button_AlertOn->setChecked(true);
    Button_AlertOff =
        makeButton(main, QStringLiteral("Button_AlertOff"), QString::fromLatin1(kAlertOffText),
                   ButtonStyle::Button2Style1, kAlertOff);

    // Segments come first, so the markers made afterwards in the same boxes lie over them. Segment
    // 6 is the narrow one: x = 320, 20 pixels wide.
    for (int n = 1; n <= kPairsSteps; ++n)
        Image_Pairs_OFF[static_cast<std::size_t>(n - 1)] =
            makeClickablePicture(main, QStringLiteral("Image_Pairs_%1_OFF").arg(n),
                                 QStringLiteral("pairs_%1_off.svg").arg(n), pairsBox(n));
    // Each marker lies above its segment and takes the clicks of its place.
    for (int n = 1; n <= kPairsSteps; ++n) {
        Picture* marker = makePicture(main, QStringLiteral("Image_Pairs_%1_ON").arg(n),
                                      QStringLiteral("pairs_%1_on.svg").arg(n), pairsBox(n));
        // Only marker 6 starts visible, which stands for all six rows. The other five are hidden
        // explicitly, so showing the window does not bring them up.
        marker->setVisible(n == kPairsSteps);
        marker->raise();
        Image_Pairs_ON[static_cast<std::size_t>(n - 1)] = marker;
    }

    Image_Switch_Stocks = makeClickablePicture(main, QStringLiteral("Image_Switch_Stocks"),
                                               QStringLiteral("switch_stocks.svg"), kSwitch);
    // Both switch pictures fill the same box, so one must be hidden whenever the other shows; the
    // currencies picture is the one seen first.
    Image_Switch_Stocks->hide();
    Image_Switch_Currencies =
        makeClickablePicture(main, QStringLiteral("Image_Switch_Currencies"),
                             QStringLiteral("switch_currencies.svg"), kSwitch);

    Text_message = new TextElement(QString::fromLatin1(kMessageText), kLinkFontSize, main);
    Text_message->setObjectName(QStringLiteral("Text_message"));
    Text_message->setGeometry(kTextMessage);
    setTextColour(Text_message, kOrange);

    Memo_trade_log = new QPlainTextEdit(main);
    Memo_trade_log->setObjectName(QStringLiteral("Memo_trade_log"));
    Memo_trade_log->setGeometry(kTradeLog);
    Memo_trade_log->setReadOnly(true);
    Memo_trade_log->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Without this, text the program adds would also be kept in an undo history that nobody can
    // use in a read-only log.
    Memo_trade_log->setUndoRedoEnabled(false);
    Memo_trade_log->setFont(logFont());

    // A child of the form, not of the background picture, so it is a sibling of that picture and
    // has to stay above it to be seen.
    Text1 = new TextElement(QString::fromLatin1(kSearching), kBoardFontSize, form);
    Text1->setObjectName(QStringLiteral("Text1"));
    Text1->setGeometry(kText1);
    // Replaces the centring that TextElement sets, so the text keeps its left edge when its length
    // changes.
    Text1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setTextColour(Text1, kWhiteSmoke);
    Text1->raise();

    setupPanel(form);
}

void TMainForm::setupRow(int row) {
    // Rows count from 1 in names and box functions, from 0 in the arrays.
    const auto r = static_cast<std::size_t>(row - 1);
    QWidget* main = Image_Main;

    Label_Pair[r] = makeLabel(main, QStringLiteral("Label_Pair%1").arg(row), QString(),
                              kBoardFontSize, rowBox(row, kPairX, kPairWidth));
    Label_Trend[r] = makeLabel(main, QStringLiteral("Label_Trend%1").arg(row), QString(),
                               kBoardFontSize, rowBox(row, kTrendX, kTrendWidth));
    for (int k = 1; k <= kCriteria; ++k) {
        Picture* cross =
            makePicture(main, QStringLiteral("Image%1_Criteria%2_false").arg(row).arg(k),
                        QStringLiteral("cross.svg"), criterionBox(row, k));
        // Cross and tick of a criterion share one cell. Both start hidden, so a new row shows
        // neither result.
        cross->hide();
        Image_Criteria_false[r][static_cast<std::size_t>(k - 1)] = cross;
    }
    for (int k = 1; k <= kCriteria; ++k) {
        Picture* tick = makePicture(main, QStringLiteral("Image%1_Criteria%2_true").arg(row).arg(k),
                                    QStringLiteral("tick.svg"), criterionBox(row, k));
        tick->hide();
        tick->raise();
        Image_Criteria_true[r][static_cast<std::size_t>(k - 1)] = tick;
    }
    Label_Signal[r] =
        makeLabel(main, QStringLiteral("Label_Signal%1").arg(row), QString::fromLatin1(kNoTrade),
                  kBoardFontSize, rowBox(row, kSignalX, kSignalWidth));
    // Spans exactly the five criteria cells: from x = 282 for 184 pixels, to 466, where the last
    // cell (431 + 35) ends. The signal label starts at 467 and stays uncovered. Raised last in the
    // row, the cover hides any cross or tick beneath it when shown.
    Image_HideCriteriaRow[r] = makePicture(main, QStringLiteral("Image_HideCriteriaRow%1").arg(row),
                                           QStringLiteral("row_cover.svg"), coverBox(row));
    Image_HideCriteriaRow[r]->hide();
    Image_HideCriteriaRow[r]->raise();
}

void TMainForm::setupPanel(QWidget* form) {
    Panel1 = new QFrame(form);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(kPanel1);
    Panel1->setFrameShape(QFrame::StyledPanel);
    Panel1->setFrameShadow(QFrame::Raised);
    // A child widget does not paint its background by default; without this the rows under the
    // notice could show through.
    Panel1->setAutoFillBackground(true);
    // Placed relative to the panel, hence the corner (0, 0), and shown or hidden along with it.
    Label1 = makeLabel(Panel1, QStringLiteral("Label1"), QString::fromLatin1(kSwitchingNotice),
                       kNoticeFontSize, QRect(QPoint(0, 0), kPanel1.size()));
    Panel1->hide();
    // Last to be raised among the form's children, so the notice, when shown, lies over the
    // background picture with its rows.
    Panel1->raise();
}

} // namespace zentravo::board::Ui
