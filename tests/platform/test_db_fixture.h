#pragma once
// A fresh embedded database in its own temporary folder for each test.
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

#include "platform/db/FbDatabase.h"

class DbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_dir.isValid());
    m_path = m_dir.filePath(QStringLiteral("test.fdb"));
    db.createDatabase(m_path, QStringLiteral("SYSDBA"), QStringLiteral("masterkey"));
  }
  void TearDown() override { db.close(); }

  // Runs DDL and commits it, so the objects can be used at once.
  void ddl(const QString& sql) {
    db.executeImmediate(sql);
    db.commitRetaining();
  }
  void reopen() {
    db.close();
    db.open(m_path, QStringLiteral("SYSDBA"), QStringLiteral("masterkey"));
  }
  const QString& path() const { return m_path; }
  QString dirPath() const { return m_dir.path(); }

  db::FbDatabase db;

 private:
  QTemporaryDir m_dir;
  QString m_path;
};
