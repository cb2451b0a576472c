// PageFixture: an application folder with an INI cache, the page framework over it, fake sockets for the
// responses it sends, requests built from raw HTTP text, and a menus database made from the shipped schema.
#pragma once

#include <gtest/gtest.h>

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "FakeSockets.h"
#include "TempDir.h"
#include "base/Text.h"
#include "ini/IniCache.h"
#include "ini/Settings.h"
#include "web/PageFramework.h"
#include "web/Request.h"
#include "web/Response.h"

namespace zn::test {

struct PageFixture : ::testing::Test {
    PageFixture() : ini(dir.path() / "Config", server.log), frame(ini, server.log, dir.str()) {
        std::filesystem::create_directories(dir.path() / "Config");
        Connect();
    }

    // A new connection (a text answer closes the one before) with a response on it.
    void Connect() {
        server.listener.Socket_ConnectionRequest(++connections);
        socket = server.sockets.accepted.back().first;
        server.sockets.sent[static_cast<std::size_t>(socket)].clear();
        response = std::make_unique<Response>(server.listener);
        response->Index(static_cast<std::int16_t>(socket));
    }

    // A request from the client address; head holds header lines ("Host: h\r\n"), body a form.
    Request& Make(const std::string& firstLine, const std::string& head = "", const std::string& body = "",
                  const std::string& address = "127.0.0.1") {
        requests.push_back(std::make_unique<Request>());
        Request& r = *requests.back();
        r.remoteip(address);
        r.ParsePage(firstLine + "\r\n" + head + "\r\n" + body);
        frame.SetCurrent(&r, response.get());
        return r;
    }
    void Set(const char* key, const std::string& value, const char* section = kWebSettingsSection,
             const char* file = kZonvelIni) {
        ini.SaveIniSetting(section, key, value, file);
    }
    // Runs the request steps of a page entry for one request.
    void Identify(const std::string& address, const std::string& head = "") {
        Make("GET /status HTTP/1.1", head, "", address);
        frame.ReadWebSettings();
        frame.UserSecurity();
        frame.DetectBrowser();
    }
    std::string Sent() const { return server.sockets.AllSent(socket); }

    // A database made from the shipped schema, with the statements given; dbpath points at it.
    void MakeDatabase(const std::vector<std::string>& statements) {
        const std::string file = (dir.path() / "Config" / "menus.db").string();
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "fixture");
            db.setDatabaseName(QString::fromStdString(file));
            ASSERT_TRUE(db.open());
            std::ifstream in(std::string(ZN_SOURCE_DIR) + "/scripts/menus-schema.sql");
            std::string schema;
            for (std::string line; std::getline(in, line);)
                if (Trim(line).rfind("--", 0) != 0) schema += line + "\n";
            for (const std::string& statement : Split(schema, ";"))
                if (!Trim(ReplaceAll(statement, "\n", "")).empty()) RunSql(db, statement);
            for (const std::string& s : statements) RunSql(db, s);
            db.close();
        }
        QSqlDatabase::removeDatabase("fixture");
        Set("dbpath", "Config/menus.db");
    }
    static void RunSql(QSqlDatabase& db, const std::string& code) {
        QSqlQuery q(db);
        ASSERT_TRUE(q.exec(QString::fromStdString(code))) << code << q.lastError().text().toStdString();
    }
    static std::string Query(const std::string& file, const std::string& sql) {
        std::string result;
        {
            QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "reader");
            db.setDatabaseName(QString::fromStdString(file));
            db.open();
            QSqlQuery q(db);
            if (q.exec(QString::fromStdString(sql)) && q.next()) result = q.value(0).toString().toStdString();
            db.close();
        }
        QSqlDatabase::removeDatabase("reader");
        return result;
    }

    TempDir dir;
    FakeServer server;
    IniCache ini;
    PageFramework frame;
    std::unique_ptr<Response> response;
    int connections = 0;
    int socket = 0;
    std::vector<std::unique_ptr<Request>> requests;
};

}  // namespace zn::test
