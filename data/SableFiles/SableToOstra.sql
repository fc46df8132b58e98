-- The local project database of the pricing road: one import at a time.
-- Ids are text; kinds and counters integers; amounts and quantities reals.
CREATE TABLE ProjectFile (
  FileID TEXT PRIMARY KEY,
  FileName TEXT,
  FileType INTEGER,
  TotalPrice REAL,
  uploadDate TEXT
);
CREATE TABLE ProjectInfo (
  ProjectInfoID TEXT PRIMARY KEY,
  ProjectName TEXT,
  province TEXT,
  city TEXT,
  floorarea REAL,
  ogfloorarea REAL,
  ugfloorarea REAL,
  TotalPrice REAL
);
CREATE TABLE StructNode (
  StructNodeID TEXT PRIMARY KEY,
  FileID TEXT,
  EstiStyle TEXT,
  description TEXT,
  NodeType INTEGER,
  Amount REAL,
  WorkInAmount INTEGER,
  ord INTEGER
);
CREATE TABLE BQItem (
  BQItemID TEXT PRIMARY KEY,
  StructNodeID TEXT,
  FileID TEXT,
  sectionid INTEGER,
  addicode TEXT,
  code TEXT,
  description TEXT,
  unit TEXT,
  quantity REAL,
  bqitemtype INTEGER,
  Amount REAL,
  ord INTEGER,
  trade TEXT,
  sectionname4 TEXT,
  sectionname6 TEXT
);
-- pid is '' for a root: the indicator sums select leaves with
-- "not in (select pid ...)", which a Null would empty.
CREATE TABLE MeasureItem (
  MeasureItemID TEXT PRIMARY KEY,
  StructNodeID TEXT,
  FileID TEXT,
  pid TEXT NOT NULL DEFAULT '',
  sectionid INTEGER,
  addicode TEXT,
  code TEXT,
  description TEXT,
  unit TEXT,
  quantity REAL,
  Amount REAL
);
CREATE TABLE OtherItem (
  OtherItemID TEXT PRIMARY KEY,
  StructNodeID TEXT,
  FileID TEXT,
  description TEXT,
  Amount REAL,
  remark TEXT,
  ord INTEGER
);
CREATE TABLE Summary (
  SummaryID TEXT PRIMARY KEY,
  StructNodeID TEXT,
  SummaryType INTEGER,
  Amount REAL
);
CREATE TABLE Resource (
  ResID TEXT PRIMARY KEY,
  DBID INTEGER,
  DBItemID INTEGER,
  code TEXT,
  description TEXT,
  unit TEXT,
  quantity TEXT,
  remark TEXT,
  StructNodeID TEXT
);
CREATE TABLE NormalItem (
  NormalItemID TEXT PRIMARY KEY,
  StructNodeID TEXT,
  ItemType INTEGER,
  ResID TEXT,
  DBID INTEGER,
  DBItemID INTEGER,
  code TEXT,
  ItemID TEXT
);
CREATE TABLE LMMDetail (
  LMMDetailID TEXT PRIMARY KEY,
  StructNodeID TEXT,
  ResID TEXT,
  NormalItemID TEXT,
  quantity REAL
);
