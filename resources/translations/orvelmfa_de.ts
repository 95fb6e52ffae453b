<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>MFAApplication</name>
    <message>
        <source>Error initializing the VQ Api. Exiting...</source>
        <translation>Fehler beim Initialisieren der VQ-API. Programm wird beendet...</translation>
    </message>
    <message>
        <source>Must provide a valid port and user. Exiting...</source>
        <translation>Es müssen ein gültiger Port und ein Benutzer angegeben werden. Programm wird beendet...</translation>
    </message>
    <message>
        <source>User and port must be provided. Exiting...</source>
        <translation>Benutzer und Port müssen angegeben werden. Programm wird beendet...</translation>
    </message>
    <message>
        <source>Approve trust for &quot;%1&quot; on server &quot;%2&quot;</source>
        <translation>Vertrauen für „%1“ auf Server „%2“ bestätigen</translation>
    </message>
    <message>
        <source>Connection not trusted. Exiting...</source>
        <translation>Der Verbindung wird nicht vertraut. Programm wird beendet...</translation>
    </message>
    <message>
        <source>A password is required for user &quot;%1&quot; on server &quot;%2&quot;

Please enter the password: </source>
        <translation>Für den Benutzer „%1“ auf Server „%2“ ist ein Passwort erforderlich.

Bitte geben Sie das Passwort ein: </translation>
    </message>
    <message>
        <source>Reset password for user &quot;%1&quot; on server &quot;%2&quot;

 Enter old password: </source>
        <translation>Passwort für den Benutzer „%1“ auf Server „%2“ zurücksetzen

 Altes Passwort eingeben: </translation>
    </message>
    <message>
        <source>Can not authenticate. Exiting...</source>
        <translation>Anmeldung nicht möglich. Programm wird beendet...</translation>
    </message>
    <message>
        <source>Connecting to %1...</source>
        <translation>Verbindung zu %1 wird hergestellt...</translation>
    </message>
    <message>
        <source>Trust the key only if this fingerprint is the one your administrator gives for the server.</source>
        <translation>Vertrauen Sie dem Schlüssel nur, wenn dieser Fingerabdruck der ist, den Ihre Administration für den Server angibt.</translation>
    </message>
    <message>
        <source>If the key was changed on purpose, compare the fingerprint above with the one your administrator gives, then replace the trusted key with: orvelmfa-cli --replace-key FINGERPRINT %1 %2</source>
        <translation>Wurde der Schlüssel absichtlich geändert, vergleichen Sie den Fingerabdruck oben mit dem, den Ihre Administration angibt, und ersetzen Sie dann den vertrauenswürdigen Schlüssel mit: orvelmfa-cli --replace-key FINGERPRINT %1 %2</translation>
    </message>
    <message>
        <source>Orvel MFA Critical Error. Exiting</source>
        <translation>Kritischer Fehler in Orvel MFA. Programm wird beendet</translation>
    </message>
</context>
<context>
    <name>MFADialog</name>
    <message>
        <source>Verifying identity for &quot;%1&quot; on &quot;%2&quot;</source>
        <translation>Identität von „%1“ auf „%2“ wird überprüft</translation>
    </message>
    <message>
        <source>Don&apos;t ask again for this computer</source>
        <translation>Auf diesem Computer nicht mehr fragen</translation>
    </message>
    <message>
        <source>Continue</source>
        <translation>Weiter</translation>
    </message>
    <message>
        <source>Try Again</source>
        <translation>Erneut versuchen</translation>
    </message>
    <message>
        <source>Select a method of verification: </source>
        <translation>Wählen Sie eine Methode zur Bestätigung: </translation>
    </message>
    <message>
        <source>Loading Authenticator...</source>
        <translation>Authenticator wird geladen...</translation>
    </message>
    <message>
        <source>Processing...</source>
        <translation>Wird verarbeitet...</translation>
    </message>
    <message>
        <source>Success! Completing login...</source>
        <translation>Erfolgreich! Anmeldung wird abgeschlossen...</translation>
    </message>
    <message>
        <source>Authentication request canceled</source>
        <translation>Anmeldeanfrage abgebrochen</translation>
    </message>
    <message>
        <source>Login request denied</source>
        <translation>Anmeldeanfrage abgelehnt</translation>
    </message>
    <message>
        <source>Unknown State. Try again or Close to restart.</source>
        <translation>Unbekannter Zustand. Erneut versuchen oder zum Neustart schließen.</translation>
    </message>
    <message>
        <source>The server sent no result. Try again or Close to restart.</source>
        <translation>Der Server hat kein Ergebnis gesendet. Erneut versuchen oder zum Neustart schließen.</translation>
    </message>
    <message>
        <source>The connection to the server was lost. Try again or Close to restart.</source>
        <translation>Die Verbindung zum Server wurde unterbrochen. Erneut versuchen oder zum Neustart schließen.</translation>
    </message>
    <message>
        <source>No approval arrived in %1 minutes. Try again or Close to restart.</source>
        <translation>In %1 Minuten ist keine Bestätigung eingegangen. Erneut versuchen oder zum Neustart schließen.</translation>
    </message>
    <message>
        <source>No approval arrived in %1 seconds. Try again or Close to restart.</source>
        <translation>In %1 Sekunden ist keine Bestätigung eingegangen. Erneut versuchen oder zum Neustart schließen.</translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation>Abbrechen</translation>
    </message>
    <message>
        <source>Login</source>
        <translation>Anmelden</translation>
    </message>
    <message>
        <source>Close</source>
        <translation>Schließen</translation>
    </message>
    <message>
        <source>Waiting for approval...</source>
        <translation>Warten auf Bestätigung...</translation>
    </message>
    <message>
        <source>No approval arrived in 1 minute. Try again or Close to restart.</source>
        <translation>In 1 Minute ist keine Bestätigung eingegangen. Erneut versuchen oder zum Neustart schließen.</translation>
    </message>
    <message>
        <source>No approval arrived in 1 second. Try again or Close to restart.</source>
        <translation>In 1 Sekunde ist keine Bestätigung eingegangen. Erneut versuchen oder zum Neustart schließen.</translation>
    </message>
    <message>
        <source>One-time code</source>
        <translation>Einmalcode</translation>
    </message>
</context>
<context>
    <name>PasswordDialog</name>
    <message>
        <source>Loomvale Password</source>
        <translation>Loomvale-Passwort</translation>
    </message>
    <message>
        <source>Enter new password: </source>
        <translation>Neues Passwort eingeben: </translation>
    </message>
    <message>
        <source>Re-enter new password: </source>
        <translation>Neues Passwort wiederholen: </translation>
    </message>
    <message>
        <source>New passwords can not be empty</source>
        <translation>Neue Passwörter dürfen nicht leer sein</translation>
    </message>
    <message>
        <source>New passwords do not match</source>
        <translation>Die neuen Passwörter stimmen nicht überein</translation>
    </message>
    <message>
        <source>Current password</source>
        <translation>Aktuelles Passwort</translation>
    </message>
    <message>
        <source>Password</source>
        <translation>Passwort</translation>
    </message>
</context>
<context>
    <name>PortUserDialog</name>
    <message>
        <source>Orvel Authenticator</source>
        <translation>Orvel Authenticator</translation>
    </message>
    <message>
        <source>Enter the Loomvale Server connection details:</source>
        <translation>Geben Sie die Verbindungsdaten des Loomvale-Servers ein:</translation>
    </message>
    <message>
        <source>Host:Port</source>
        <translation>Host:Port</translation>
    </message>
    <message>
        <source>User</source>
        <translation>Benutzer</translation>
    </message>
    <message>
        <source>Enter the server address (host:port).</source>
        <translation>Geben Sie die Serveradresse ein (Host:Port).</translation>
    </message>
    <message>
        <source>Enter the user name.</source>
        <translation>Geben Sie den Benutzernamen ein.</translation>
    </message>
    <message>
        <source>Server address</source>
        <translation>Serveradresse</translation>
    </message>
    <message>
        <source>User name</source>
        <translation>Benutzername</translation>
    </message>
</context>
</TS>
