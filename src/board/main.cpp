// The board program: takes nothing on its command line and keeps nothing between runs.
#include "bundled_fonts.h"
#include "decimal_separator.h"
#include "mainform.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    zentravo::board::useDotDecimalSeparator();
    zentravo::board::useBundledFonts();
    zentravo::board::TMainForm MainForm;
    MainForm.show();
    return app.exec();
}
