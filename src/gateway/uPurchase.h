#pragma once
// The purchase of a procedure as one guarded sequence: the procedure's
// current description from the gateway ("procitem"), stored locally; the
// transaction opened and the package downloaded ("starttrans"); the package
// unpacked and installed; the new instance created; the transaction
// confirmed with the new instance's id ("committrans").
//
// The gateway, the installer, the player and the cursor are injected, so
// the sequence runs without a window (the main window and the tests give
// their own). The gateway link's own progress window shows the requests.
//
// Names from the gateway never become paths: the package goes into a fresh
// private folder of the work folder's temporary area (TPackageFolder),
// removed at the end whatever happened, and a procedure code or a
// transaction number that does not have the expected form stops the
// purchase before anything is written.
#include <QList>
#include <QPair>
#include <QString>
#include <functional>

#include "gateway/GatewayLink.h"
#include "store/PackageInstaller.h"

class Tdm;

// How a purchase ended.
enum class TPurchaseResult {
  Failed,        // nothing bought (the user was told, or the wizard tells)
  Done,          // installed, instance created and confirmed with the gateway
  NotConfirmed,  // installed and instance created, but the confirmation failed
};

// A procedure code that may name files: 1 to 64 letters, digits, "_" or "-".
bool IsValidProcCode(const QString& ACodice);

class TPurchase {
 public:
  TPurchase(Tdm& ADm, IGatewayLink& AGateway);

  // Installs a downloaded archive from a private folder made inside
  // ATempArea (default: PackageInstaller::InstallPackage on the data module).
  std::function<bool(const QString& AZipFileName, const QString& ATempArea, const TContextDataImport& ACDI,
                     QString& XMLTriggerFields)>
      Install;
  // Creates the new instance; its ISTANZA_ID, 0 on failure (default: the
  // data module's player).
  std::function<int(int ALProdID, int ALProdVerID, const QString& ATransNo, const QString& XMLTriggerFields,
                    const QString& ASubject)>
      CreateInstance;
  // The database-wait cursor: true shows it, false restores the normal one.
  std::function<void(bool)> WaitCursor;
  // Where the private package folders are made (default: the work folder's
  // temporary area, AppSettings.Dir.TempDir).
  QString TempArea;

  // Downloads and installs the package of AProc (LProcID and LProcVerId
  // set). True when installed; TransNo is the transaction number once the
  // download succeeded. On failure LastMessage() tells why (empty when
  // there is nothing more precise than a failed download).
  bool VGW_StartTrans(const TWProc& AProc, QString& TransNo, QString& XMLTriggerFields);

  // The whole purchase of the procedure whose gateway id is WProcID (row of
  // IBttProc), at version AProcVerID (0: the current one).
  TPurchaseResult StartTrans(int WProcID, QString& ATransNo, int AProcVerID);

  // The instance made by the last StartTrans, 0 when none.
  int InstanceID() const { return FInstanceID; }
  const QString& LastMessage() const { return FLastMessage; }

 private:
  Tdm& FDm;
  IGatewayLink& FGateway;
  int FInstanceID = 0;
  QString FLastMessage;
};

// ---- purchases whose confirmation has not reached the gateway
// A purchase is remembered before its confirmation is sent and forgotten
// once the gateway has confirmed it, so that a confirmation that was cut
// off (a lost connection, the program ended meanwhile) is sent again at
// the next online login. The instance keeps its transaction number in the
// database; the settings file of the work folder keeps the list, in section
// UNCONFIRMED_TRANS as "instance id=transaction number", so the database
// keeps its schema.
bool RememberUnconfirmedPurchase(int AIstanceID, const QString& ATransNo);
bool ForgetUnconfirmedPurchase(int AIstanceID);
// The purchases still to confirm (instance id, transaction number), in the
// order they were remembered.
QList<QPair<int, QString>> UnconfirmedPurchases();

// Sends the confirmations still due, quietly, with the credentials and
// progress of the gateway link as the login left them. A confirmed purchase
// is forgotten; one that the gateway itself refuses (its own answer, result
// "KO") is told once in a warning that names the instance, and forgotten;
// any other outcome (no answer, a proxy's page, garbage) keeps it for the
// next login. An entry whose instance is no longer in the database (or
// carries another transaction number) is forgotten without a request; the
// purchases of another user wait for that user's login. The section is
// read once and the settings file written once, whatever its length.
void ConfirmUnconfirmedPurchases(Tdm& ADm, IGatewayLink& AGateway);
