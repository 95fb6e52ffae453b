"""Test server for the Orvel MFA Authenticator."""
