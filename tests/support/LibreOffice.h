#pragma once
// Reading a produced document back through another word processor: the
// tests that prove a document opens elsewhere convert it to plain text with
// LibreOffice and compare the text.
#include <QString>
#include <QStringList>

namespace testsupport {

// The soffice program, or an empty text when LibreOffice is not installed
// (the tests that need it skip then).
QString SofficePath();

// Converts the RTF file to UTF-8 text in outFolder, with a LibreOffice
// profile of its own there so that parallel tests do not share one. The text
// has no byte-order mark; false, with what LibreOffice said in *error, when
// no text came out.
bool LibreOfficeText(const QString& rtfPath, const QString& outFolder, QString& text, QString* error = nullptr);

// As LibreOfficeText for several files with different base names, in one
// start of LibreOffice; texts in the order of rtfPaths.
bool LibreOfficeTexts(const QStringList& rtfPaths, const QString& outFolder, QStringList& texts,
                      QString* error = nullptr);

// Converts the RTF file to PDF in outFolder (profile as above); gives the
// PDF's path, or false with what LibreOffice said in *error.
bool LibreOfficePdf(const QString& rtfPath, const QString& outFolder, QString& pdfPath, QString* error = nullptr);

}  // namespace testsupport
