-- The central user database: the users and their software parameters, per user and company.
-- A user's parameter is the row of TABSOFTDES with the user's CODICE in UTENTE and, in
-- INTESTAZIONE, the same text as the user's DITTA, letter case included (a user whose DITTA is
-- NULL has no parameters). The service reads "SARVONITE" (ATTIVO, in any letter case, enables the
-- user) and "Archivio" (the archive's file), with PARAMETRO spelt so.

CREATE TABLE UTENTI (
  CODICE      INTEGER NOT NULL,
  NOMEUTENTE  VARCHAR(60),
  DITTA       VARCHAR(30),
  PWDUTENTE   VARCHAR(60),
  CONSTRAINT PK_UTENTI PRIMARY KEY (CODICE)
);

CREATE TABLE TABSOFTDES (
  UTENTE        INTEGER NOT NULL,
  INTESTAZIONE  VARCHAR(30) NOT NULL,
  PARAMETRO     VARCHAR(60) NOT NULL,
  VALORE        VARCHAR(1000)
);

CREATE INDEX IX_TABSOFTDES_PARAMETRO ON TABSOFTDES (UTENTE, INTESTAZIONE, PARAMETRO);

COMMIT;
