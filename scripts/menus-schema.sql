-- The users-and-menus database of the web pages (SQLite). Create one with:
--   python3 -c "import sqlite3,sys; sqlite3.connect(sys.argv[1]).executescript(open(sys.argv[2]).read())" \
--     Config/menus.db scripts/menus-schema.sql
-- then point dbpath (section Settings of tvxXapZonvelNet.ini) at it.

-- Users, found by the address their browser connects from (SecID); SecureLevel 10 may do everything.
CREATE TABLE IF NOT EXISTS MenuUsers (
  UserID TEXT PRIMARY KEY,
  SecureLevel INTEGER NOT NULL DEFAULT 0,
  SecID TEXT,
  LastSessTime TEXT
);

-- The link rows: LevelID 1 is the top row, deeper levels hang below their ParentID. A page listed here
-- (MenuURL ends with its path) needs SecureLevel; a page not listed needs 10.
CREATE TABLE IF NOT EXISTS Menus (
  MenuID INTEGER PRIMARY KEY,
  LevelID INTEGER NOT NULL DEFAULT 1,
  ParentID INTEGER NOT NULL DEFAULT 0,
  MenuItem TEXT,
  MenuURL TEXT,
  MenuImage TEXT,
  SecureLevel INTEGER NOT NULL DEFAULT 10,
  SortOrder INTEGER NOT NULL DEFAULT 0
);

-- The slide-in menu of each user, and its look.
CREATE TABLE IF NOT EXISTS MenuPOP (
  MenuID INTEGER,
  UserID TEXT,
  MenuText TEXT,
  MenuURL TEXT,
  IsHeader INTEGER NOT NULL DEFAULT 0,
  IsActive INTEGER NOT NULL DEFAULT 1,
  SortOrder INTEGER NOT NULL DEFAULT 0
);

CREATE TABLE IF NOT EXISTS MenuPOPPref (
  UserID TEXT PRIMARY KEY,
  yoffset INTEGER, xoffset INTEGER, staticyoffset INTEGER, slidespeed INTEGER, waittime INTEGER,
  menuIsStatic TEXT, menuwidth INTEGER, barlink TEXT, bartext TEXT, barwidth INTEGER,
  mouseovercolor TEXT, mouseoutcolor TEXT, targetwindow TEXT
);
