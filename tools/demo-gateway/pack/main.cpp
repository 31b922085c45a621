// Packs a readable procedure source folder into a procedure package:
//   qorp-demo-pack SOURCE_FOLDER OUT.zip
//
// The source folder holds "proc.xml" and the files it names, written as the
// package format has them except that every value the format carries in
// Base64 is written as plain text, a definition's IF blocks are written as
// an IFBLOCKS element inside FieldsIfCond, and templates are named by file:
// <DocData src="modello.rtf"/> and, in a table's DataSource,
// <DocTemplate src="righe.rtf"/>. The RTF templates are ordinary RTF from
// any word processor: DocData gets the ".txm" document that wraps them.
#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <functional>
#include <cstdio>
#include <zip.h>

#include "platform/Base64.h"
#include "platform/Cp1252.h"
#include "platform/ToolOptions.h"
#include "textcontrol/TxmContainer.h"

namespace {

// Every packing failure is thrown as this type through Fail; main catches it, prints the message
// and removes the output path, and the unwinding destroys any open ZipWriter, which discards the
// unfinished archive.
struct PackError {
  QString message;
};

[[noreturn]] void Fail(const QString& message) { throw PackError{message}; }

// Base64 of the Windows-1252 bytes of the text, which is how each value written as plain text in
// the source folder is carried in the package.
QString B64(const QString& text) { return EncodeBase64(Cp1252::fromUnicode(text)); }

QByteArray ReadFile(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) Fail(QStringLiteral("impossibile leggere %1").arg(path));
  return f.readAll();
}

QDomDocument ReadXml(const QString& path) {
  QDomDocument doc;
  QString message;
  int line = 0, column = 0;
  if (!doc.setContent(ReadFile(path), &message, &line, &column))
    Fail(QStringLiteral("%1: riga %2, colonna %3: %4").arg(path).arg(line).arg(column).arg(message));
  return doc;
}

// QDomElement is a shared handle, so the change reaches the document even though e is a copy;
// every child (text or elements) is removed first, so the plain value does not remain beside the
// new one.
void SetText(QDomElement e, const QString& text) {
  while (!e.firstChild().isNull()) e.removeChild(e.firstChild());
  e.appendChild(e.ownerDocument().createTextNode(text));
}

// Encodes each direct child with that name, not only the first; deeper descendants are left as
// they are.
void EncodeChildText(const QDomElement& parent, const QString& name) {
  for (QDomElement c = parent.firstChildElement(name); !c.isNull(); c = c.nextSiblingElement(name))
    SetText(c, B64(c.text()));
}

// An absent attribute stays absent instead of becoming an encoded empty value.
void EncodeAttr(QDomElement e, const QString& name) {
  if (e.hasAttribute(name)) e.setAttribute(name, B64(e.attribute(name)));
}

// A path inside the package: relative, without "..".
QString PackagePath(const QString& path) {
  const QString p = QDir::fromNativeSeparators(path);
  // "a/b.rtf" passes, while "", "/x.rtf" and "a/../b.rtf" fail; a bad path stops the whole pack.
  if (p.isEmpty() || p.startsWith(u'/') || p.split(u'/').contains(QStringLiteral("..")))
    Fail(QStringLiteral("percorso non ammesso nel pacchetto: %1").arg(path));
  return p;
}

// One Field element (of a definition or of the trigger fields).
void EncodeField(QDomElement field, const QString& folder) {
  for (const char* name : {"Note", "CalcFunc", "LinkAddr", "LinkDescr", "InternalNote"})
    EncodeChildText(field, QString::fromLatin1(name));
  const QString type = field.attribute(QStringLiteral("Type"));
  QDomElement ds = field.firstChildElement(QStringLiteral("DataSource"));
  if (ds.isNull()) return;
  // Field types other than CHKL and TBL keep their DataSource exactly as written.
  if (type == QStringLiteral("CHKL")) {
    for (QDomElement it = ds.firstChildElement(QStringLiteral("Item")); !it.isNull(); it = it.nextSiblingElement(QStringLiteral("Item"))) {
      SetText(it, B64(it.text()));
      it.setAttribute(QStringLiteral("Encoding"), QStringLiteral("Base64"));
    }
  } else if (type == QStringLiteral("TBL")) {
    QDomElement tpl = ds.firstChildElement(QStringLiteral("DocTemplate"));
    if (!tpl.isNull() && tpl.hasAttribute(QStringLiteral("src"))) {
      // The RTF bytes go into the package as they are, Base64 encoded, without the Windows-1252
      // conversion that B64 applies to text.
      const QByteArray rtf = ReadFile(QDir(folder).filePath(tpl.attribute(QStringLiteral("src"))));
      tpl.removeAttribute(QStringLiteral("src"));
      tpl.setAttribute(QStringLiteral("Type"), QStringLiteral("RTF"));
      tpl.setAttribute(QStringLiteral("Encode"), QStringLiteral("Base64"));
      SetText(tpl, EncodeBase64(rtf));
    }
    // A column's choices are one per line, in Base64; its CalcFunc stays plain.
    QDomElement cols = ds.firstChildElement(QStringLiteral("ColHeader"));
    for (QDomElement col = cols.firstChildElement(QStringLiteral("Field")); !col.isNull(); col = col.nextSiblingElement(QStringLiteral("Field")))
      EncodeChildText(col, QStringLiteral("DataSource"));
  }
}

// Reads one definition and rewrites it in memory: the subtitle, every Field, the IF blocks and
// DocData are encoded. The result is serialized with an indent of one space and is what goes into
// the package under the definition's path.
QByteArray PackDefinition(const QString& path) {
  QDomDocument doc = ReadXml(path);
  QDomElement root = doc.documentElement();
  if (root.tagName() != QStringLiteral("Doc")) Fail(QStringLiteral("%1: l'elemento radice deve essere Doc").arg(path));
  const QString folder = QFileInfo(path).absolutePath();
  EncodeChildText(root, QStringLiteral("DocSubTitolo"));
  QDomElement fields = root.firstChildElement(QStringLiteral("Fields"));
  for (QDomElement f = fields.firstChildElement(QStringLiteral("Field")); !f.isNull(); f = f.nextSiblingElement(QStringLiteral("Field")))
    EncodeField(f, folder);
  QDomElement ifc = root.firstChildElement(QStringLiteral("FieldsIfCond"));
  if (!ifc.isNull()) {
    QDomElement blocks = ifc.firstChildElement(QStringLiteral("IFBLOCKS"));
    // A FieldsIfCond is accepted only with an IFBLOCKS child; a definition with no FieldsIfCond at
    // all skips this step.
    if (blocks.isNull()) Fail(QStringLiteral("%1: FieldsIfCond senza IFBLOCKS").arg(path));
    QDomDocument ifdoc;
    // The blocks are copied into a document of their own, so that only they are serialized, on a
    // single line (indent -1), and then replace the FieldsIfCond children as one Base64 text.
    ifdoc.appendChild(ifdoc.importNode(blocks, true));
    // The lambda is a std::function so that it can call itself; it encodes Expression on elements
    // at every depth below the one it is given.
    std::function<void(QDomElement)> encode = [&](QDomElement e) {
      for (QDomElement n = e.firstChildElement(); !n.isNull(); n = n.nextSiblingElement()) {
        EncodeAttr(n, QStringLiteral("Expression"));
        encode(n);
      }
    };
    // Recursion starts at the children of the IFBLOCKS root, so an Expression on the root itself
    // stays plain.
    encode(ifdoc.documentElement());
    SetText(ifc, B64(QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>") + ifdoc.toString(-1)));
  }
  QDomElement data = root.firstChildElement(QStringLiteral("DocData"));
  // A DocData without src is kept exactly as written in the source.
  if (!data.isNull() && data.hasAttribute(QStringLiteral("src"))) {
    const QByteArray rtf = ReadFile(QDir(folder).filePath(data.attribute(QStringLiteral("src"))));
    data.removeAttribute(QStringLiteral("src"));
    SetText(data, txm::DocData(rtf));
  }
  return doc.toByteArray(1);
}

void EncodeNodes(QDomElement parent) {
  for (QDomElement n = parent.firstChildElement(); !n.isNull(); n = n.nextSiblingElement()) {
    for (const char* name : {"TITOLO", "TRIGGER_COND", "SKIP_COND", "IF_COND", "FILE_NOME", "INFO_COMPILAZIONE"})
      EncodeAttr(n, QString::fromLatin1(name));
    EncodeNodes(n);
  }
}

// Collects, in document order and at every depth, the FILE_DOC and FILE_XML paths of the tree
// nodes; an empty or absent attribute is skipped and duplicates are kept here, because Pack drops
// them.
void CollectNodeFiles(const QDomElement& parent, QStringList& docs, QStringList& defs) {
  for (QDomElement n = parent.firstChildElement(); !n.isNull(); n = n.nextSiblingElement()) {
    if (!n.attribute(QStringLiteral("FILE_DOC")).isEmpty()) docs.append(PackagePath(n.attribute(QStringLiteral("FILE_DOC"))));
    if (!n.attribute(QStringLiteral("FILE_XML")).isEmpty()) defs.append(PackagePath(n.attribute(QStringLiteral("FILE_XML"))));
    CollectNodeFiles(n, docs, defs);
  }
}

// Wraps a libzip archive. zip_source_buffer is given freep 0, so it reads the bytes only at
// zip_close; m_buffers keeps each QByteArray alive until then, and its data block stays in place
// when the list grows.
class ZipWriter {
 public:
  explicit ZipWriter(const QString& path) {
    QFile::remove(path);
    int err = 0;
    m_zip = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!m_zip) Fail(QStringLiteral("impossibile creare %1").arg(path));
  }
  ~ZipWriter() {
    if (m_zip) zip_discard(m_zip);
  }
  void add(const QString& name, const QByteArray& bytes) {
    m_buffers.append(bytes);
    const QByteArray& kept = m_buffers.last();
    zip_source_t* src = zip_source_buffer(m_zip, kept.constData(), zip_uint64_t(kept.size()), 0);
    // ZIP_FL_OVERWRITE replaces an entry of the same name. When zip_file_add fails it does not
    // take ownership of the source, so the source is freed here.
    if (!src || zip_file_add(m_zip, name.toUtf8().constData(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) < 0) {
      if (src) zip_source_free(src);
      Fail(QStringLiteral("impossibile aggiungere %1 al pacchetto").arg(name));
    }
  }
  void close() {
    // A successful zip_close frees the handle, and clearing it stops the destructor from
    // discarding it. After a failure the handle stays set and is discarded by the destructor.
    if (zip_close(m_zip) != 0) Fail(QStringLiteral("impossibile scrivere il pacchetto"));
    m_zip = nullptr;
  }

 private:
  zip_t* m_zip = nullptr;
  QList<QByteArray> m_buffers;
};

void Pack(const QString& folder, const QString& out) {
  const QDir dir(folder);
  QDomDocument proc = ReadXml(dir.filePath(QStringLiteral("proc.xml")));
  QDomElement root = proc.documentElement();
  if (root.tagName() != QStringLiteral("PROC")) Fail(QStringLiteral("proc.xml: l'elemento radice deve essere PROC"));
  EncodeChildText(root, QStringLiteral("TITOLO"));
  QStringList attachments;
  QDomElement all = root.firstChildElement(QStringLiteral("ALLEGATI"));
  for (QDomElement a = all.firstChildElement(); !a.isNull(); a = a.nextSiblingElement()) {
    EncodeAttr(a, QStringLiteral("FILE_NOME"));
    EncodeChildText(a, QStringLiteral("Descrizione"));
    // An attachment without FILE_ALL yields "", which PackagePath rejects; this differs from tree
    // nodes, whose empty file attributes are skipped.
    attachments.append(PackagePath(a.attribute(QStringLiteral("FILE_ALL"))));
  }
  QDomElement tree = root.firstChildElement(QStringLiteral("TREENODES"));
  if (tree.isNull()) Fail(QStringLiteral("proc.xml: manca TREENODES"));
  QStringList docs, defs;
  CollectNodeFiles(tree, docs, defs);
  EncodeNodes(tree);
  QDomElement triggers = root.firstChildElement(QStringLiteral("TRIGGER_FIELDS"));
  if (triggers.isNull()) Fail(QStringLiteral("proc.xml: manca TRIGGER_FIELDS"));
  for (QDomElement f = triggers.firstChildElement(QStringLiteral("Field")); !f.isNull(); f = f.nextSiblingElement(QStringLiteral("Field")))
    EncodeField(f, folder);

  ZipWriter zip(out);
  zip.add(QStringLiteral("proc.xml"), proc.toByteArray(1));
  QSet<QString> added;
  for (const QString& d : defs)
    if (!added.contains(d)) {
      added.insert(d);
      zip.add(d, PackDefinition(dir.filePath(d)));
    }
  for (const QString& f : docs + attachments)
    if (!added.contains(f)) {
      added.insert(f);
      zip.add(f, ReadFile(dir.filePath(f)));
    }
  zip.close();
}

}  // namespace

// Exit codes are 0 on success, 1 when packing fails and 2 on wrong arguments; a value returned by
// CheckToolOptions is used as the exit code as it stands.
int main(int argc, char** argv) {
  static const char kUsage[] = "uso: qorp-demo-pack CARTELLA_SORGENTE PACCHETTO.zip\n";
  if (const auto rc = CheckToolOptions(argc, argv, "qorp-demo-pack", kUsage)) return *rc;
  if (argc != 3) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  try {
    Pack(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
  } catch (const PackError& e) {
    std::fprintf(stderr, "qorp-demo-pack: %s\n", qPrintable(e.message));
    // Removes the output path on any failure, even one raised before the archive was created.
    QFile::remove(QString::fromLocal8Bit(argv[2]));
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "qorp-demo-pack: %s\n", e.what());
    QFile::remove(QString::fromLocal8Bit(argv[2]));
    return 1;
  }
  return 0;
}
