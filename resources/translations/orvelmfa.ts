<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1">
<context>
    <name>MFAApplication</name>
    <message>
        <source>Error initializing the VQ Api. Exiting...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Must provide a valid port and user. Exiting...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>User and port must be provided. Exiting...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Approve trust for &quot;%1&quot; on server &quot;%2&quot;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connection not trusted. Exiting...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>A password is required for user &quot;%1&quot; on server &quot;%2&quot;

Please enter the password: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Reset password for user &quot;%1&quot; on server &quot;%2&quot;

 Enter old password: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Can not authenticate. Exiting...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Connecting to %1...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Trust the key only if this fingerprint is the one your administrator gives for the server.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>If the key was changed on purpose, compare the fingerprint above with the one your administrator gives, then replace the trusted key with: orvelmfa-cli --replace-key FINGERPRINT %1 %2</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Orvel MFA Critical Error. Exiting</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>MFADialog</name>
    <message>
        <source>Verifying identity for &quot;%1&quot; on &quot;%2&quot;</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Don&apos;t ask again for this computer</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Continue</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Try Again</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Select a method of verification: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Loading Authenticator...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Processing...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Success! Completing login...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Authentication request canceled</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Login request denied</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Unknown State. Try again or Close to restart.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The server sent no result. Try again or Close to restart.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>The connection to the server was lost. Try again or Close to restart.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No approval arrived in %1 minutes. Try again or Close to restart.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No approval arrived in %1 seconds. Try again or Close to restart.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Cancel</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Login</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Close</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Waiting for approval...</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No approval arrived in 1 minute. Try again or Close to restart.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>No approval arrived in 1 second. Try again or Close to restart.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>One-time code</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PasswordDialog</name>
    <message>
        <source>Loomvale Password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enter new password: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Re-enter new password: </source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New passwords can not be empty</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>New passwords do not match</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Current password</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Password</source>
        <translation type="unfinished"></translation>
    </message>
</context>
<context>
    <name>PortUserDialog</name>
    <message>
        <source>Orvel Authenticator</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enter the Loomvale Server connection details:</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Host:Port</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>User</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enter the server address (host:port).</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Enter the user name.</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>Server address</source>
        <translation type="unfinished"></translation>
    </message>
    <message>
        <source>User name</source>
        <translation type="unfinished"></translation>
    </message>
</context>
</TS>
