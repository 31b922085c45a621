#pragma once
// Test support for the instance window, the tree, the attachments window
// and the export and import: an installed procedure (code, version, nodes,
// attachments), an instance on it loaded into the player, a recording
// file-dialog service and a display for the widgets.
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <deque>

#include "PlayerTestSupport.h"
#include "documents/uVarRegistry.h"
#include "platform/FileDialogs.h"

namespace iwtest {

using namespace playertest;

inline QApplication* GuiApp() {
  static int argc = 1;
  static char name[] = "tests_player";
  static char* argv[] = {name, nullptr};
  static QApplication* a = qApp ? qobject_cast<QApplication*>(qApp) : new QApplication(argc, argv);
  return a;
}

// Records every file question and answers from a script (empty: cancelled).
class FileDialogRecorder : public FileDialogService {
 public:
  struct Ask {
    bool save;
    QString caption;
    QString proposed;  // save: the proposed path; open: the folder
    QString filter;
  };
  FileDialogRecorder() : m_previous(FileDialogService::instance()) { FileDialogService::setInstance(this); }
  ~FileDialogRecorder() override { FileDialogService::setInstance(m_previous); }

  QString getSaveFileName(const QString& caption, const QString& proposed, const QString& filter) override {
    asks.push_back({true, caption, proposed, filter});
    return next();
  }
  QString getOpenFileName(const QString& caption, const QString& folder, const QString& filter) override {
    asks.push_back({false, caption, folder, filter});
    return next();
  }
  void answer(const QString& name) { m_script.push_back(name); }

  std::vector<Ask> asks;

 private:
  QString next() {
    if (m_script.empty()) return QString();
    QString s = m_script.front();
    m_script.pop_front();
    return s;
  }
  std::deque<QString> m_script;
  FileDialogService* m_previous;
};

// Three documents in a chain: Domanda (NOME, IMPORTO) -> Istruttoria (DATA)
// -> Verbale (ESITO).
inline std::vector<NodeSpec> ChainNodes() {
  return {
      {101, 0, QStringLiteral("Domanda"), QString(), QString(),
       DocXml(QStringLiteral("Domanda"),
              {{QStringLiteral("NOME")}, {QStringLiteral("IMPORTO"), QStringLiteral("NUM")}})},
      {102, 101, QStringLiteral("Istruttoria"), QString(), QString(),
       DocXml(QStringLiteral("Istruttoria"), {{QStringLiteral("DATA"), QStringLiteral("DT")}})},
      {103, 102, QStringLiteral("Verbale"), QString(), QString(),
       DocXml(QStringLiteral("Verbale"), {{QStringLiteral("ESITO")}})},
  };
}

class WindowEnv : public PlayerEnv {
 public:
  // Installs the procedure (code, version) with the given nodes.
  explicit WindowEnv(const QString& code = QStringLiteral("ABC"), const QString& version = QStringLiteral("2"),
                     const std::vector<NodeSpec>& nodes = ChainNodes()) {
    AppSettings.Dir.TempDir = env.workDir() + QStringLiteral("LocalTempDir/");
    QDir().mkpath(AppSettings.Dir.TempDir);
    Exec(dm(), QStringLiteral("INSERT INTO PROC (PROC_ID, W_CODICE, W_TITOLO) VALUES (%1, '%2', 'Procedura')")
                   .arg(kProc)
                   .arg(code));
    Exec(dm(), QStringLiteral("INSERT INTO PROC_VER (PROC_VER_ID, PROC_ID, W_VER) VALUES (%1, %2, '%3')")
                   .arg(kProcVer)
                   .arg(kProc)
                   .arg(version));
    InsertNodes(dm(), nodes);
    dm().IBqrLookupProcVer.close();
    dm().IBqrLookupProcVer.open();
  }

  // Creates an instance, makes it current and loads it into the player.
  int newInstance(const QString& subject = QStringLiteral("Pratica di prova")) {
    const int id = create(QString(), subject);
    EXPECT_GT(id, 0);
    dm().IBttProcInstance.refresh();
    EXPECT_TRUE(selectInstance(id));
    EXPECT_TRUE(player.InstanceInitialize(true));
    return id;
  }

  // Appends an iteration for a node in the given state, with a global
  // value it owns, and commits.
  int addIter(int node, const QString& title, TDocStatus status, const QString& var = QString(),
              const QString& type = QStringLiteral("TXT"), const Variant& value = Variant()) {
    const int id = player.IterAppend(node, title);
    EXPECT_GT(id, 0);
    player.IterSetStatus(status);
    player.SetActive(id, node);
    player.IterSetActiveIter(id);
    if (!var.isEmpty()) player.GlobalRegistry()->SetVar(id, var, type, value);
    player.SaveGlobalRegistryData();
    dm().Transaction.CommitRetaining();
    return id;
  }

  void addAttachment(int id, const QString& name, const QByteArray& data, const QString& descr = QString()) {
    db::FbQuery q(dm().Database);
    q.setSql(
        QStringLiteral("INSERT INTO PROC_VER_ALLEGATI (PROC_VER_ALLEGATO_ID, PROC_VER_ID, NOME_FILE, "
                       "DESCRIZIONE, DATA_FILE, TRANSACTION_NUM) VALUES (:ID, :VER, :NOME, :DESCR, :DATA, "
                       ":TRANS)"));
    q.setInt(QStringLiteral("ID"), id);
    q.setInt(QStringLiteral("VER"), kProcVer);
    q.setText(QStringLiteral("NOME"), name);
    q.setText(QStringLiteral("DESCR"), descr);
    q.setBytes(QStringLiteral("DATA"), data);
    q.setText(QStringLiteral("TRANS"), kTrans);
    q.execute();
    q.close();
    dm().Transaction.CommitRetaining();
  }

  QString instanceText(int id, const char* column) {
    return Scalar(dm(), QStringLiteral("SELECT %1 FROM ISTANZE WHERE ISTANZA_ID=%2").arg(QLatin1String(column)).arg(id))
        .s;
  }

  MessageBoxRecorder& boxes() { return env.boxes; }
  FileDialogRecorder files;
  QTemporaryDir outDir;
};

inline QByteArray ReadAll(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

inline void WriteAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
}

}  // namespace iwtest
