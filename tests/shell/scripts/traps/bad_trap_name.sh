trap 'echo x' NOSUCHSIGNAL
