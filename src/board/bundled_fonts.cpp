/*
 * Registers the TrueType files found beside the executable with Qt and, if one supplies the
 * default family, makes it the application font.
 */
#include "bundled_fonts.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <QFontDatabase>

namespace zentravo::board {

int useBundledFonts() {
    const QDir folder(QDir(QCoreApplication::applicationDirPath())
                          .filePath(QString::fromLatin1(kBundledFontsFolder)));
    // Without a folder the file list is empty, so the result is 0 and the font stays unchanged.
    int loaded = 0;
    bool haveDefault = false;
    const QStringList files = folder.entryList({QStringLiteral("*.ttf")}, QDir::Files);
    for (const QString& file : files) {
        const int id = QFontDatabase::addApplicationFont(folder.filePath(file));
        if (id < 0) continue;
        ++loaded;
        haveDefault = haveDefault || QFontDatabase::applicationFontFamilies(id).contains(
                                         QString::fromLatin1(kDefaultFontFamily));
    }
    if (haveDefault) {
        // Starting from the current font keeps its size and weight.
        QFont font = QApplication::font();
        font.setFamilies({QString::fromLatin1(kDefaultFontFamily)});
        QApplication::setFont(font);
    }
    return loaded;
}

} // namespace zentravo::board
