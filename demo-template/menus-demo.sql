-- The demo's users and menus (./run builds demo/Config/menus.db from scripts/menus-schema.sql and this).
-- A browser on this machine (127.0.0.1) is Admin with level 10 and sees the status page; one that
-- connects from 127.0.0.2 is Gardener with level 3 and is refused it (the page needs level 5).
INSERT INTO MenuUsers (UserID, SecureLevel, SecID) VALUES ('Admin', 10, '127.0.0.1'), ('Gardener', 3, '127.0.0.2');
INSERT INTO Menus (MenuID, LevelID, ParentID, MenuItem, MenuURL, MenuImage, SecureLevel, SortOrder) VALUES
  (1, 1, 0, 'Status', '/status', '', 5, 1),
  (2, 1, 0, 'Help', '/help', '', 1, 2);
