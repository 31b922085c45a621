#pragma once
// Constants of the document model shared by the whole document layer:
// field type codes, field kinds, default widths, tag bits, the footer
// function of table columns, the guided form's font size and the status
// and action enumerations.
#include <QLatin1String>
#include <functional>

class QObject;

// Field type codes, compared as exact, case-sensitive texts everywhere.
inline constexpr QLatin1String dfText("TXT");         // one-line text
inline constexpr QLatin1String dfTextArea("TXTA");    // multi-line text
inline constexpr QLatin1String dfNumber("NUM");       // number
inline constexpr QLatin1String dfDate("DT");          // date
inline constexpr QLatin1String dfTime("DTT");         // time of day, hours and minutes
inline constexpr QLatin1String dfCheckBox("CHK");     // check box
inline constexpr QLatin1String dfComboBox("CB");      // combo box over a list of choices
inline constexpr QLatin1String dfPopup("POP");        // pick list shown in a dialog
inline constexpr QLatin1String dfCheckList("CHKL");   // check list
inline constexpr QLatin1String dfTable("TBL");        // table of rows
inline constexpr QLatin1String dfCodFis("CF");        // Italian tax code
inline constexpr QLatin1String dfPIVA("PIVA");        // Italian VAT number
inline constexpr QLatin1String dfCFPI("CFPI");        // either a tax code or a VAT number
inline constexpr QLatin1String dfBand("BND");         // caption or note with no value
inline constexpr QLatin1String dfDoc("DOC");          // document

// Field kinds (the FieldKind of a field definition). Every field the
// program creates is a document field.
inline constexpr QLatin1String fkDocField("DF");
inline constexpr QLatin1String fkGroField("GF");
inline constexpr QLatin1String fkTypField("TF");
inline constexpr QLatin1String fkSecField("SF");
inline constexpr QLatin1String fkDefField("P");

// Class types of a field definition (one character).
inline constexpr QLatin1String ctDef("D");
inline constexpr QLatin1String ctUserDefined("U");

// Default widths of the input controls, in pixels.
inline constexpr int wdText = 400;
inline constexpr int wdTextArea = 400;
inline constexpr int wdComboBox = 300;
inline constexpr int wdNumber = 120;

// Bits of a field definition's Tag; other bits are kept and mean nothing.
inline constexpr int ftCopia = 1;        // the field was copied
inline constexpr int ftBandAsNote = 2;   // a band shown as an information note
inline constexpr int ftFieldTop = 16;    // always enabled, whatever its IF blocks give

// Footer function of a table column: only a sum is acted upon.
inline constexpr QLatin1String ffSUM("SUM");

// Point size of the guided form's labels and inputs.
inline constexpr int FONT_SIZE = 9;

enum TDocStatus { dsDraft = 0, dsComplete = 1, dsFreeze = 2 };

// The result of editing one iteration.
enum TIterAction { iaCancel = 0, iaNext = 1, iaError = 2, iaClose = 3 };

// Raised by a control whose height changed.
using TNotifyNewHeight = std::function<void(QObject* Sender, int NewHeight)>;
