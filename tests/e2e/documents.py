"""documents.py - builders of the provisioning documents the end-to-end, soak and concurrency tests send or
expect: the compact forms a test writes for the emulator, and the blank-separated forms devcfg writes.
Portable test code.

    doc(reg(key("HKLM\\K", '<parm name="v" value="1"/>')))          # to the emulator through Client.config
    certadd("Root", der_bytes, role="-1"), storequery("CA")
    devcfg_regdoc('<nocharacteristic type="K" /> ')                  # what devcfg -d K sends
"""
import base64
import hashlib


def doc(*body):
    return "<wap-provisioningdoc>" + "".join(body) + "</wap-provisioningdoc>"


def reg(*body):
    return '<characteristic type="Registry">' + "".join(body) + "</characteristic>"


def key(path, *body):
    return '<characteristic type="%s">' % path + "".join(body) + "</characteristic>"


def policy(*body):
    return '<characteristic type="SecurityPolicy">' + "".join(body) + "</characteristic>"


def certadd(store, data, thumb=None, role="0", encoded=None):
    """A certificate add: the bytes carried in base64 and named by their SHA-1 (or the given thumbprint)."""
    thumb = thumb or hashlib.sha1(data).hexdigest()
    encoded = base64.b64encode(data).decode() if encoded is None else encoded
    return doc('<characteristic type="CertificateStore"><characteristic type="%s"><characteristic type="%s">'
               '<parm name="EncodedCertificate" value="%s"/><parm name="Role" value="%s"/>'
               '</characteristic></characteristic></characteristic>' % (store, thumb, encoded, role))


def storequery(store):
    return doc('<characteristic type="CertificateStore"><characteristic-query type="%s"/></characteristic>' % store)


# devcfg's own documents: one blank after the root's opening tag and before its closing one, and around the
# content of the outer characteristic.
DEVCFG_HEAD = "<wap-provisioningdoc> "
DEVCFG_TAIL = " </wap-provisioningdoc>"


def devcfg_regdoc(inner):
    return DEVCFG_HEAD + '<characteristic type="Registry"> ' + inner + " </characteristic>" + DEVCFG_TAIL


def devcfg_policydoc(inner):
    return DEVCFG_HEAD + '<characteristic type="SecurityPolicy"> ' + inner + " </characteristic>" + DEVCFG_TAIL
