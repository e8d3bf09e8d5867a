# Takes Tarvo's TUN mode down. Runs elevated (Windows PowerShell 5.1).
#
# Reads the lock file that tun-up.ps1 wrote, removes the routes it added,
# stops its tun2socks (the Wintun adapter goes away with it, together with its
# address and DNS servers) and removes the lock file. Every step is tolerant:
# a route or process that is gone already, or a lock file that cannot be read,
# does not stop the rest. Logs beside the lock file (its path with the last
# extension replaced by ".down.log").
#
# Exit codes: 0 done (or nothing to do); 10 no LockFile given; 11 the lock
# file could not be removed.

param(
    [string]$LockFile = ''
)

$ErrorActionPreference = 'Continue'

$AdapterName = 'tarvo-tun'
# The name of tun2socks as it is installed beside the application.
$TunProcessName = 'tarvo-tun'
$Utf8NoBom = New-Object System.Text.UTF8Encoding($false)

if (-not $LockFile) {
    exit 10
}
$DownLog = [System.IO.Path]::ChangeExtension($LockFile, '.down.log')
try { [System.IO.File]::WriteAllText($DownLog, '', $Utf8NoBom) } catch { $DownLog = $null }

function Write-DownLog([string]$Message) {
    $line = '{0} {1}' -f (Get-Date -Format 'yyyy-MM-dd HH:mm:ss'), $Message
    if ($DownLog) {
        try { [System.IO.File]::AppendAllText($DownLog, $line + "`n", $Utf8NoBom) } catch { }
    }
}

function Get-StateValue($Object, [string]$Name) {
    if ($null -eq $Object) { return $null }
    $property = $Object.PSObject.Properties[$Name]
    if ($property) { return $property.Value }
    return $null
}

Write-DownLog "tun-down started: LockFile=$LockFile"
if (-not (Test-Path -LiteralPath $LockFile -PathType Leaf)) {
    Write-DownLog 'no lock file; nothing to take down'
    exit 0
}

$state = $null
try {
    $state = Get-Content -LiteralPath $LockFile -Raw -Encoding UTF8 | ConvertFrom-Json
} catch {
    Write-DownLog "the lock file cannot be read ($($_.Exception.Message)); taking down what can be found"
}

# Routes, newest first: the tunnel's /1 routes go before the server routes, so
# traffic falls back to the original default route at once.
$routes = @(Get-StateValue $state 'routes')
for ($i = $routes.Count - 1; $i -ge 0; $i--) {
    $route = $routes[$i]
    $prefix = Get-StateValue $route 'destinationPrefix'
    $index = Get-StateValue $route 'interfaceIndex'
    $nextHop = Get-StateValue $route 'nextHop'
    if (-not $prefix -or $null -eq $index -or -not $nextHop) {
        Write-DownLog 'skipping a route entry without prefix, interface or next hop'
        continue
    }
    Remove-NetRoute -DestinationPrefix $prefix -InterfaceIndex $index -NextHop $nextHop -Confirm:$false `
        -ErrorAction SilentlyContinue
    if ($?) {
        Write-DownLog "removed route $prefix via $nextHop (if $index)"
    } else {
        Write-DownLog "route $prefix via $nextHop (if $index) was gone already"
    }
}

# tun2socks: the process that tun-up.ps1 started, if it still is that program;
# without a readable lock file, any process of the same name.
$tunPath = Get-StateValue $state 'tun2socksPath'
$tunId = Get-StateValue $state 'tun2socksPid'
$candidates = @()
if ($tunId) {
    $candidates = @(Get-Process -Id $tunId -ErrorAction SilentlyContinue)
} elseif (-not $state) {
    $candidates = @(Get-Process -Name $TunProcessName -ErrorAction SilentlyContinue)
}
foreach ($tunProcess in $candidates) {
    $processPath = $null
    try { $processPath = $tunProcess.MainModule.FileName } catch { }
    if ($tunPath -and $processPath -and $processPath -ne $tunPath) {
        Write-DownLog "pid $($tunProcess.Id) is no longer tun2socks ($processPath); left alone"
        continue
    }
    Stop-Process -Id $tunProcess.Id -Force -ErrorAction SilentlyContinue
    Wait-Process -Id $tunProcess.Id -Timeout 5 -ErrorAction SilentlyContinue
    Write-DownLog "stopped tun2socks (pid $($tunProcess.Id))"
}
if ($candidates.Count -eq 0) {
    Write-DownLog 'tun2socks was not running'
}

if (Get-NetAdapter -Name $AdapterName -ErrorAction SilentlyContinue) {
    Write-DownLog "warning: the adapter $AdapterName is still present"
}

Remove-Item -LiteralPath $LockFile -Force -ErrorAction SilentlyContinue
if (Test-Path -LiteralPath $LockFile) {
    Write-DownLog 'the lock file could not be removed'
    exit 11
}
Write-DownLog 'tunnel is down'
exit 0
