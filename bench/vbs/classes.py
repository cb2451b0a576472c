import sys
class Counter:
    def __init__(self):
        self._total = 0
        self._step = 1
    @property
    def total(self):
        return self._total
    @property
    def step_by(self):
        return self._step
    @step_by.setter
    def step_by(self, v):
        self._step = v
    def bump(self, k):
        self._total = self._total + k * self._step
def main(n):
    c = Counter()
    t = 0
    for i in range(1, n + 1):
        c.step_by = i % 3
        c.bump(2)
        t = t + (c.total % 7)
    print(c.total, t)
main(int(sys.argv[1]))
