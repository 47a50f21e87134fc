#pragma once
// Certificates for the TLS tests of mail: made with openssl, in a temporary folder.

#include "TestProcess.h"

#include <QFile>
#include <QTemporaryDir>

namespace TestSupport {

// A CA, a server certificate it signed for 127.0.0.1/localhost, and a second CA that did not sign it.
// Tests make it once for the whole program.
struct TTestPki
{
  QTemporaryDir Dir;
  QString CA, Cert, Key, OtherCA;

  TTestPki()
  {
    const QString d = Dir.path();
    auto ca = [&](const QString& name) {
      RunOrThrow("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj",
                             "/CN=Corvane Test " + name, "-keyout", d + "/" + name + ".key", "-out",
                             d + "/" + name + ".pem"});
    };
    ca("ca");
    ca("other");
    RunOrThrow("openssl", {"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout",
                           d + "/server.key", "-out", d + "/server.csr"});
    QFile ext(d + "/ext.cnf");
    ext.open(QIODevice::WriteOnly);
    ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n");
    ext.close();
    RunOrThrow("openssl", {"x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.pem", "-CAkey",
                           d + "/ca.key", "-CAcreateserial", "-days", "2", "-extfile", d + "/ext.cnf",
                           "-out", d + "/server.pem"});
    CA = d + "/ca.pem";
    OtherCA = d + "/other.pem";
    Cert = d + "/server.pem";
    Key = d + "/server.key";
  }
};

} // namespace TestSupport
