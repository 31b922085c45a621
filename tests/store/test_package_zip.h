#pragma once
// Builds small ZIP archives for the package tests with libzip: plain files,
// folders, links and encrypted entries, under any name (also names that a
// well-behaved archiver would never write).
#include <zip.h>

#include <sys/stat.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <vector>

struct ZipItem {
  enum Kind { File, Dir, SymLink, Encrypted };
  QString name;
  QByteArray bytes;  // the content, or the link target
  Kind kind = File;
};

inline bool WriteTestZip(const QString& path, const std::vector<ZipItem>& items) {
  int err = 0;
  zip_t* za = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) return false;
  // libzip keeps the buffers until zip_close: hold them here.
  std::vector<QByteArray> keep;
  keep.reserve(items.size());
  bool ok = true;
  for (const ZipItem& it : items) {
    const QByteArray name = it.name.toUtf8();
    if (it.kind == ZipItem::Dir) {
      ok = ok && zip_dir_add(za, name.constData(), ZIP_FL_ENC_UTF_8) >= 0;
      continue;
    }
    keep.push_back(it.bytes);
    zip_source_t* src = zip_source_buffer(za, keep.back().constData(), zip_uint64_t(keep.back().size()), 0);
    const zip_int64_t idx = src ? zip_file_add(za, name.constData(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE) : -1;
    if (idx < 0) {
      if (src) zip_source_free(src);
      ok = false;
      continue;
    }
    if (it.kind == ZipItem::SymLink)
      ok = ok && zip_file_set_external_attributes(za, zip_uint64_t(idx), 0, ZIP_OPSYS_UNIX,
                                                  zip_uint32_t(S_IFLNK | 0777) << 16) == 0;
    if (it.kind == ZipItem::Encrypted)
      ok = ok && zip_file_set_encryption(za, zip_uint64_t(idx), ZIP_EM_AES_256, "segreto") == 0;
  }
  if (zip_close(za) != 0) {
    zip_discard(za);
    return false;
  }
  return ok;
}

// Renames entries by rewriting the archive's bytes (the name in the local
// header and in the central directory; both names must be of one length).
// This writes what libzip itself refuses to: two entries of one name.
inline bool RenameInTestZip(const QString& path, const QByteArray& from, const QByteArray& to) {
  if (from.size() != to.size()) return false;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return false;
  QByteArray bytes = f.readAll();
  f.close();
  if (!bytes.contains(from)) return false;
  bytes.replace(from, to);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  return f.write(bytes) == bytes.size();
}
