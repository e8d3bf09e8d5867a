// Tarvo PAC script: hosts in the table (and their subdomains) go through the
// local proxy, everything else goes direct.
var proxy = "__PROXY__";
var domains = __GFW_DOMAINS_JS__;
var hasOwn = Object.prototype.hasOwnProperty;
var privateAddress = /^(127\.|10\.|192\.168\.|172\.(1[6-9]|2[0-9]|3[01])\.)/;

// Plain host names, *.local and literal private or loopback addresses. Names
// are not resolved here, so a slow resolver never delays the answer.
function isDirectHost(host) {
  if (host.indexOf(".") < 0) {
    return true;
  }
  if (host.length > 6 && host.substring(host.length - 6) === ".local") {
    return true;
  }
  var first = host.charCodeAt(0);
  return first >= 48 && first <= 57 && privateAddress.test(host);
}

function FindProxyForURL(url, host) {
  host = host.toLowerCase();
  if (host.charAt(host.length - 1) === ".") {
    host = host.substring(0, host.length - 1);
  }
  if (isDirectHost(host)) {
    return "DIRECT";
  }
  // One table look-up for the host and one for each parent domain:
  // a.b.example.com, b.example.com, example.com, com.
  var suffix = host;
  var dot = -1;
  for (;;) {
    if (hasOwn.call(domains, suffix)) {
      return proxy;
    }
    dot = host.indexOf(".", dot + 1);
    if (dot < 0) {
      return "DIRECT";
    }
    suffix = host.substring(dot + 1);
  }
}
