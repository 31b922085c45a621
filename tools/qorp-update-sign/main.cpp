// Makes the signed control file of a program update (see
// docs/UPDATE_FORMAT.md) and the maker's key pair.
//
//   qorp-update-sign keygen <secret-key-file> <public-key-file>
//   qorp-update-sign sign <secret-key-file> <version> <folder> <control-file>
//
// keygen writes both keys as Base64 text (the secret one readable only by
// its owner); the public key is what the program's setting
// VGW_SETTINGS/UPDATE_PUBLIC_KEY takes. sign lists every file under the
// folder with its size and SHA-256 digest and signs the list; the files are
// then published beside the control file, under the same relative names.
#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>
#include <QTextStream>
#include <sys/stat.h>

#include <cstdio>

#include "gateway/uUpdateControl.h"
#include "platform/ToolOptions.h"

namespace {

int fail(const QString& message) {
  QTextStream(stderr) << message << '\n';
  return 1;
}

bool writeText(const QString& path, const QByteArray& bytes, bool secret) {
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly)) return false;
  if (secret) ::fchmod(f.handle(), 0600);
  return f.write(bytes) == bytes.size() && f.commit();
}

const char kUsage[] =
    "Uso:\n"
    "  qorp-update-sign keygen <chiave-segreta> <chiave-pubblica>\n"
    "  qorp-update-sign sign <chiave-segreta> <versione> <cartella> <file-di-controllo>\n";

int usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (const auto rc = CheckToolOptions(argc, argv, "qorp-update-sign", kUsage)) return *rc;
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);
  if (args.size() == 3 && args[0] == u"keygen") {
    QByteArray pk, sk;
    if (!GenerateUpdateKeyPair(pk, sk)) return fail(QStringLiteral("Impossibile generare le chiavi."));
    if (!writeText(args[1], UpdateKeyToText(sk).toLatin1() + '\n', true))
      return fail(QStringLiteral("Impossibile scrivere %1.").arg(args[1]));
    if (!writeText(args[2], UpdateKeyToText(pk).toLatin1() + '\n', false))
      return fail(QStringLiteral("Impossibile scrivere %1.").arg(args[2]));
    return 0;
  }
  if (args.size() == 5 && args[0] == u"sign") {
    QFile keyFile(args[1]);
    if (!keyFile.open(QIODevice::ReadOnly)) return fail(QStringLiteral("Impossibile leggere %1.").arg(args[1]));
    const QByteArray sk = UpdateSecretKeyFromText(QString::fromLatin1(keyFile.readAll()));
    if (sk.isEmpty()) return fail(QStringLiteral("%1 non contiene una chiave segreta.").arg(args[1]));
    if (!IsUpdateVersion(args[2]))
      return fail(QStringLiteral("La versione deve essere nella forma maggiore.minore (es. 1.21)."));
    TUpdateControl control;
    control.Version = args[2];
    QString error;
    if (!ListUpdateFolder(args[3], control.Files, error)) return fail(error);
    const QByteArray bytes = WriteUpdateControl(control, sk);
    if (bytes.isEmpty()) return fail(QStringLiteral("Impossibile firmare il file di controllo."));
    if (!writeText(args[4], bytes, false)) return fail(QStringLiteral("Impossibile scrivere %1.").arg(args[4]));
    return 0;
  }
  return usage();
}
