#!/usr/bin/env python3
"""Follows docs/host.md's walk-through of the supervisor's commands on a
running host, so that the text cannot drift from the tools.

Every fenced block after a "<!-- walk -->" line is run: its "$ " lines are
commands (a line ending in "\\", or a next one starting "> ", goes on), run
in order in one bash session from a folder where "build" is the build
folder and "tests" the source's. Each must exit 0, and the lines the text shows under it must appear
in its output in that order, "..." standing for any text. The walk's
namespaces and veths (names starting krw) get this run's number, so that
runs side by side do not meet. The blocks after "<!-- walk: teardown -->"
run last, also after a failed step (then with the walk's processes stopped
first and their output unchecked).

    walkthrough.py DOC BUILD_DIR        exit 77 without root or a tool
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

TOOLS = {'ip': 'iproute2', 'ping': 'iputils-ping', 'tcpdump': 'tcpdump', 'nfcapd': 'nfdump', 'nfdump': 'nfdump',
         'dnsmasq': 'dnsmasq-base', 'dhclient': 'isc-dhcp-client', 'tshark': 'tshark', 'iperf3': 'iperf3'}


def steps_of(doc, run_id):
    kind, fence, cmd, steps = None, False, None, []
    rename = lambda s: re.sub(r'\bkrw', 'krw%dx' % run_id, s)
    for line in open(doc):
        line = line.rstrip('\n')
        if not fence:
            m = re.match(r'<!-- walk(: teardown)? -->', line)
            if m:
                kind = 'teardown' if m.group(1) else 'walk'
            elif line.startswith('```') and kind:
                fence = True
            continue
        if line.startswith('```'):
            fence, kind, cmd = False, None, None
        elif cmd is not None and not cmd[2] and (cmd[1].endswith('\\') or line.startswith('> ')):
            cmd[1] += '\n' + (line[2:] if line.startswith('> ') else line)
        elif line.startswith('$ '):
            cmd = [kind, line[2:], []]
            steps.append(cmd)
        elif cmd is not None and line.strip():
            cmd[2].append(line)
    return [(k, rename(c), [rename(w) for w in want]) for k, c, want in steps]


def missing(got, want):
    """The first shown line with no line like it in order, else None."""
    lines, i = got.split('\n'), 0
    for w in want:
        pat = re.compile('.*'.join(re.escape(p) for p in w.split('...')) + r'\Z')
        while i < len(lines) and not pat.match(lines[i]):
            i += 1
        if i == len(lines):
            return w
        i += 1
    return None


class Shell:
    """One bash session; each command's output goes to a file of its own."""

    def __init__(self, cwd):
        self.cwd = cwd
        self.n = 0
        self.p = subprocess.Popen(['bash', '--norc', '--noprofile'], cwd=cwd, stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, bufsize=1)

    def run(self, cmd, timeout=300):
        self.n += 1
        out = os.path.join(self.cwd, '%d.out' % self.n)
        script = os.path.join(self.cwd, '%d.sh' % self.n)
        with open(script, 'w') as f:
            f.write(cmd + '\n')
        self.p.stdin.write('. %s >%s 2>&1 </dev/null; echo "__rc $?"\n' % (script, out))
        self.p.stdin.flush()
        end = time.time() + timeout
        while True:
            line = self.p.stdout.readline()
            if not line:
                return 255, open(out).read() if os.path.exists(out) else ''
            if line.startswith('__rc '):
                return int(line.split()[1]), open(out).read()
            if time.time() > end:
                return 254, ''

    def stop_jobs(self):
        self.p.stdin.write('for j in $(jobs -p); do kill $j; done 2>/dev/null; echo "__rc 0"\n')
        self.p.stdin.flush()
        self.p.stdout.readline()

    def close(self):
        self.p.stdin.close()
        self.p.wait(timeout=60)


def main():
    doc, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    if os.geteuid() != 0:
        print('needs root: network namespaces, veths and AF_PACKET sockets')
        return 77
    for tool, pkg in TOOLS.items():
        if shutil.which(tool) is None:
            print('needs %s (apt-get install -y %s)' % (tool, pkg))
            return 77
    if subprocess.run(['/usr/bin/python3', '-c', 'import scapy.all, crcmod'], capture_output=True).returncode != 0:
        print('needs scapy and crcmod for /usr/bin/python3 (apt-get install -y python3-scapy python3-crcmod)')
        return 77
    run_id = os.getpid() % 100000
    probe = 'krw%dxprobe' % run_id
    if subprocess.run(['ip', 'link', 'add', probe, 'type', 'vxlan', 'id', '1', 'dstport', '8472'],
                      capture_output=True).returncode != 0:
        print('needs vxlan devices of the kernel (modprobe vxlan)')
        return 77
    subprocess.run(['ip', 'link', 'del', probe], capture_output=True)
    steps = steps_of(doc, run_id)
    work = tempfile.mkdtemp(prefix='kr-walkthrough.')
    os.symlink(build, os.path.join(work, 'build'))
    os.symlink(os.path.join(os.path.dirname(os.path.dirname(doc)), 'tests'), os.path.join(work, 'tests'))
    sh = Shell(work)
    failed, done = False, 0
    for kind, cmd, want in steps:
        if kind != 'walk':
            continue
        rc, out = sh.run(cmd)
        print('$ ' + cmd + '\n' + ''.join('    ' + l + '\n' for l in out.rstrip('\n').split('\n')), end='')
        miss = missing(out, want)
        if rc != 0 or miss is not None:
            print('FAILED: ' + ('exit %d' % rc if rc != 0 else 'no line like: ' + miss))
            failed = True
            break
        done += 1
    if failed:
        rc, out = sh.run('cat $KR_HOST_ROOT.sup; tail -n 20 $KR_HOST_ROOT/var/log/corvald.log', 20)
        print("--- the supervisor's and the agent's logs\n" + out)
        sh.stop_jobs()
    for kind, cmd, want in steps:
        if kind != 'teardown':
            continue
        rc, out = sh.run(cmd, 60)
        if failed:
            continue
        print('$ ' + cmd + '\n' + ''.join('    ' + l + '\n' for l in out.rstrip('\n').split('\n')), end='')
        miss = missing(out, want)
        if rc != 0 or miss is not None:
            print('FAILED: ' + ('exit %d' % rc if rc != 0 else 'no line like: ' + miss))
            failed = True
    sh.stop_jobs()
    sh.close()
    # Whatever a failed walk left.
    prefix = 'krw%dx' % run_id
    for ns in subprocess.run(['ip', 'netns', 'list'], capture_output=True, text=True).stdout.split('\n'):
        if ns.startswith(prefix):
            subprocess.run(['ip', 'netns', 'del', ns.split()[0]])
    for l in subprocess.run(['ip', '-o', 'link'], capture_output=True, text=True).stdout.split('\n'):
        m = re.match(r'\d+: (%s[^:@]*)' % prefix, l)
        if m:
            subprocess.run(['ip', 'link', 'del', m.group(1)])
    shutil.rmtree(work, ignore_errors=True)
    if not failed:
        print("the walk-through's %d steps and its teardown passed" % done)
    return 1 if failed else 0


if __name__ == '__main__':
    sys.exit(main())
