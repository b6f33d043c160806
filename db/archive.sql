-- An archive database: the transfer log, one row per sending of an item.
-- A row whose DATAORATRANSF is NULL is pending.

CREATE TABLE SARVONITELOG (
  ID                INTEGER NOT NULL,
  IDITEMPHOTO       INTEGER,
  DATAORAACQ        TIMESTAMP,
  TIPOINVIO         VARCHAR(10),
  IDALBUM           INTEGER,
  CERTIFICATOSLAVE  VARCHAR(4000),
  DATAORATRANSF     TIMESTAMP,
  NOTE              BLOB SUB_TYPE TEXT,
  IDPRISM           INTEGER,
  CONSTRAINT PK_SARVONITELOG PRIMARY KEY (ID)
);

CREATE GENERATOR IDSARVONITELOGCOUNTER;

-- The service asks every archive every 500 ms for
--   DATAORATRANSF IS NULL AND TIPOINVIO = :TIPOINVIO ORDER BY ID;
-- this index answers it from the pending rows alone, so a poll costs the same however many
-- rows have been transferred.
CREATE INDEX IX_SARVONITELOG_PENDING ON SARVONITELOG (DATAORATRANSF, TIPOINVIO, ID);

COMMIT;
